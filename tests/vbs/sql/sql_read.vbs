' A second client of the same SQL address archive: finds the contact the first one added, with every
' text as given, and its notes.
' Arguments: the archive folder.
Option Explicit

Dim failures : failures = 0
Sub Check(condition, label)
    If condition Then
        WScript.Echo "ok - " & label
    Else
        WScript.Echo "not ok - " & label
        failures = failures + 1
    End If
End Sub

Dim app, account, archive, book, i, contact, seen
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set archive = account.ArchiveFromID(WScript.Arguments(0))
Set book = archive.AddressBook
Check book.Count = 13, "the second process sees 13 rows (" & book.Count & ")"
seen = False
For i = 0 To book.Count - 1
    If book.Item(i).EMail = "bob@example.org" Then
        seen = True
        Set contact = book.Item(i).AddressItem
        Check contact.DisplayName = "O'Brien ""Bob""; DROP TABLE contacts; --", "display name as given (" & contact.DisplayName & ")"
        Check contact.FirstName = "Robert'); DELETE FROM contacts WHERE ('1'='1", "first name as given (" & contact.FirstName & ")"
        Check contact.City = "K" & Chr(246) & "ln; SELECT * FROM sqlite_master", "city as given (" & contact.City & ")"
        Check contact.Notes = "Notiz mit ' und "" und ;", "notes as given (" & contact.Notes & ")"
    End If
    If book.Item(i).EMail = "python@example.org" Then
        Check book.Item(i).DisplayName = "Zo" & Chr(235) & " " & Chr(196) & "rger", "a row written by another program reads in ANSI (" & book.Item(i).DisplayName & ")"
    End If
Next
Check seen, "the added contact is there"
account.Logoff
WScript.Echo "# done"
