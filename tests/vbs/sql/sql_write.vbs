' The first client of an SQL address archive: lists it through the address book, adds a contact whose
' texts hold quotes, semicolons and SQL keywords, saves it twice, changes a row and deletes one.
' Arguments: the archive folder. It prints "row: N" for the index of the contact it added.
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

Dim app, account, archive, book, contact, found, before, tricky, i
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set archive = account.ArchiveFromID(WScript.Arguments(0))
Check archive.DisplayType = 14, "the archive is an SQL archive (" & archive.DisplayType & ")"
Check archive.AccessRights = 203, "an SQL archive that may be written has rights 203 (" & archive.AccessRights & ")"

Set book = archive.AddressBook
before = book.Count
Check before = 12, "the address book lists the 12 sample rows (" & before & ")"
Check book.Item(0).DisplayName = "M" & Chr(252) & "ller, Anna", "the first row's name (" & book.Item(0).DisplayName & ")"
Check book.Item(0).EMail = "contact0@example.org", "the first row's e-mail (" & book.Item(0).EMail & ")"
Check book.Item(0).External, "an SQL address is external"

tricky = "O'Brien ""Bob""; DROP TABLE contacts; --"
Set contact = archive.NewItem(1)
contact.DisplayName = tricky
contact.FirstName = "Robert'); DELETE FROM contacts WHERE ('1'='1"
contact.LastName = "O'Brien"
contact.EMail = "bob@example.org"
contact.City = "K" & Chr(246) & "ln; SELECT * FROM sqlite_master"
contact.Notes = "Notiz mit ' und "" und ;"
contact.Save
contact.Save
Set book = archive.AddressBook
Check book.Count = before + 1, "two saves of one new contact add one row (" & book.Count & ")"
Check book.Item(before).DisplayName = tricky, "the new row keeps its name as given (" & book.Item(before).DisplayName & ")"
WScript.Echo "row: " & before

' A change of the first row, through the contact of its address.
Set found = book.Item(0).AddressItem
Check found.LastName = "M" & Chr(252) & "ller", "the contact of a row reads its last name (" & found.LastName & ")"
found.City = "Potsdam"
found.Save
Set found = archive.ItemFromID(0, 34)
Check found.City = "Potsdam", "the changed row reads back (" & found.City & ")"

' The row of the second sample contact goes.
Set found = archive.ItemFromID(1, 34)
Check found.EMail = "contact1@example.org", "ItemFromID(1) is the second row (" & found.EMail & ")"
found.Delete
Set book = archive.AddressBook
Check book.Count = before, "a deleted row leaves the book (" & book.Count & ")"
For i = 0 To book.Count - 1
    Check book.Item(i).EMail <> "contact1@example.org", "row " & i & " is not the deleted contact"
Next

account.Logoff
WScript.Echo "# done"
