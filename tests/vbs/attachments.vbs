' The attachments of a mail as a script client uses them: added from files, found by index and name,
' reordered, described, removed, saved with the mail and copied out again.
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

Function Names(list)
    Dim a, text
    text = ""
    For Each a In list
        If text <> "" Then text = text & ";"
        text = text & a.DisplayName
    Next
    Names = text
End Function

Dim fso, folder, first, second, third
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\" & fso.GetTempName()
fso.CreateFolder folder
first = folder & "\plan.txt"
second = folder & "\zahlen.csv"
third = folder & "\bild.gif"
fso.CreateTextFile(first, True).Write "Der Plan"
fso.CreateTextFile(second, True).Write "1;2;3"
fso.CreateTextFile(third, True).Write "GIF89a"

Dim app, account, drafts, mail, list
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set drafts = account.GetSpecialArchive(105)
Set mail = drafts.NewItem(2)
Set list = mail.Attachments
Check list.Count = 0, "a new mail has no attachments"

Dim a
Set a = list.Add(first, "der Plan")
Check a.FileName = first, "a new attachment names its source (" & a.FileName & ")"
Check a.DisplayName = "plan.txt", "and shows its file name (" & a.DisplayName & ")"
Check a.Description = "der Plan", "with its description"
Check a.FileType = "TXT", "its type (" & a.FileType & ")"
Check a.MailAttachment = False, "no mail attachment"
list.Add second
list.Add third
Check list.Count = 3, "three attachments"
Check list.Item(1).DisplayName = "zahlen.csv", "items count from 0"
Check list.Item("bild.gif").DisplayName = "bild.gif", "an item by its name"
list.Toggle 0, 2
Check Names(list) = "bild.gif;zahlen.csv;plan.txt", "Toggle swaps two items (" & Names(list) & ")"
list.Remove list.Item("zahlen.csv")
Check Names(list) = "bild.gif;plan.txt", "Remove takes one out (" & Names(list) & ")"
list.Item(0).ChangeFileName "C:\anywhere\logo.gif"
Check list.Item(0).DisplayName = "logo.gif", "ChangeFileName sets the name it shows"

On Error Resume Next
Dim missing
Set missing = list.Item(5)
Check Err.Number <> 0, "an index beyond the list is an error"
Err.Clear
On Error GoTo 0

' Saved with the mail, the attachments come back from the entry's directory.
mail.Save Empty, 1
Dim saved, copyOut
Set saved = drafts.ItemFromID(0, 34)
Set list = saved.Attachments
Check Names(list) = "logo.gif;plan.txt", "the saved attachments in their order (" & Names(list) & ")"
Check list.Item(1).Description = "der Plan", "their descriptions"
Check list.Item(1).FileName = "plan.txt", "a saved attachment is named by its long name (" & list.Item(1).FileName & ")"
Check TypeName(list.Item(1).FileTime) = "Date", "its time is a date"
copyOut = folder & "\out"
fso.CreateFolder copyOut
list.Item("PLAN.TXT").CopyOut copyOut
Check fso.OpenTextFile(copyOut & "\plan.txt").ReadAll() = "Der Plan", "CopyOut writes the data under its name"
list.Item(0).CopyOut copyOut, "renamed.gif"
Check fso.OpenTextFile(copyOut & "\renamed.gif").ReadAll() = "GIF89a", "or under the name given"

' Removing the first and saving the collection renumbers the rest.
list.Remove list.Item(0)
list.Save
Set saved = drafts.ItemFromID(0, 34)
Check Names(saved.Attachments) = "plan.txt", "one attachment left (" & Names(saved.Attachments) & ")"
saved.Attachments.Item(0).CopyOut copyOut, "again.txt"
Check fso.OpenTextFile(copyOut & "\again.txt").ReadAll() = "Der Plan", "its data moved with it"

fso.DeleteFolder folder, True
WScript.Echo "# done"
If failures > 0 Then WScript.Quit 1
