' The items of an archive's entries as a script client sees them: a link made, saved and read back,
' its subject with the euro sign, its deletion, and the same entry through IMessageItem2.
' needs: server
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

Dim app, account, inbox, outbox
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set inbox = account.GetSpecialArchive(101)
Set outbox = account.GetSpecialArchive(102)

Dim link
Set link = inbox.NewItem(8)
Check TypeName(link) = "LinkItem", "NewItem(8) makes a link (" & TypeName(link) & ")"
Check link.Type = 8, "its type is KnLinkItem"
link.Target = "C:\docs\plan.txt"
link.Subject = "Plan " & Chr(128) & " " & Replace(Space(100), " ", "x")
Check Len(link.Subject) = 95, "the subject is cut to 95 characters (" & Len(link.Subject) & ")"
link.Save
link.Save outbox

Dim item
Set item = inbox.ItemFromID(0, 34)
Check TypeName(item) = "LinkItem", "the saved entry comes back as a link (" & TypeName(item) & ")"
Check item.Target = "C:\docs\plan.txt", "its target (" & item.Target & ")"
Check Left(item.Subject, 6) = "Plan " & Chr(128), "the euro sign survives the server (" & Left(item.Subject, 6) & ")"
Check item.Parent.IsEqual(inbox), "its parent is the archive"
Check TypeName(outbox.ItemFromID(0, 34)) = "LinkItem", "the link was also saved into the archive given as target"

Dim entry
Set entry = inbox.GetArchiveEntryByID(0)
Check entry.Type = 8, "the IMessageItem2 view has the same type"
entry.SetProperty 74, "Titel " & Chr(128)
Check entry.GetProperty(74, 8) = "Titel " & Chr(128), "a text value of the entry's property file"
entry.SetProperty 5, 42
Check entry.GetProperty(5, 3) = 42, "a number value of the entry's property file"

item.Delete
Dim fso, log
Set fso = CreateObject("Scripting.FileSystemObject")
log = fso.OpenTextFile(WScript.Arguments(1)).ReadAll()
Check InStr(log, "command conn=1 code=10 len1=0 len2=12 result=0x00000000") > 0, "the server was asked to delete the entry"
Check item.Target = "C:\docs\plan.txt", "the deleted item's copy stays readable"

On Error Resume Next
Dim again
Set again = inbox.NewItem(3)
Check Err.Number = &H80004005, "NewItem(3) is refused with E_FAIL (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
