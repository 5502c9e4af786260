' needs: server
' The entry lists as a script client walks them: For Each over an archive's items and entries, the
' filters of GetArchiveEntries, and the job lists of a user without jobs.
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

Dim app, account, inbox
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set inbox = account.GetSpecialArchive(101)

Dim i, link
For i = 1 To 3
    Set link = inbox.NewItem(8)
    link.Subject = "Link " & i
    link.Target = "C:\docs\" & i & ".txt"
    link.Save
Next

Dim list, item, names, n
Set list = inbox.AllItems
Check TypeName(list) = "MessageItems", "AllItems is a MessageItems list (" & TypeName(list) & ")"
Check list.Count = 3, "it holds the three entries (" & list.Count & ")"
names = "" : n = 0
For Each item In list
    names = names & item.Subject & ";"
    n = n + 1
Next
Check n = 3, "For Each visits every item (" & n & ")"
Check names = "Link 1;Link 2;Link 3;", "in the archive's order (" & names & ")"
Check TypeName(list(0)) = "LinkItem", "Item is the default member and gives the link (" & TypeName(list(0)) & ")"
Check list.Parent.IsEqual(inbox), "the list's parent is the archive"

Dim entries
Set entries = inbox.GetArchiveEntries(0)
Check TypeName(entries) = "IMessageItems2", "GetArchiveEntries gives an IMessageItems2 list (" & TypeName(entries) & ")"
n = 0
For Each item In entries
    n = n + 1
    Check item.Type = 8, "entry " & n & " is a link (" & item.Type & ")"
Next
Check n = 3, "For Each over the entries (" & n & ")"
Check inbox.GetArchiveEntries("Default").Count = 3, "the text filter Default lists every entry"
Check inbox.GetArchiveEntries("Viewed").Count = 0, "none of the new entries is viewed"
Check inbox.GetArchiveEntries("UnViewed").Count = 3, "all of them are unviewed"

On Error Resume Next
Set item = list(3)
Check Err.Number <> 0 And Err.Description = "Norix: Index out of range", "an index past the end is refused (" & Err.Description & ")"
Err.Clear
On Error GoTo 0

Dim jobs
Set jobs = account.Jobs
Check jobs.Count = 0, "a new user has no jobs (" & jobs.Count & ")"
n = 0
For Each item In jobs
    n = n + 1
Next
Check n = 0, "For Each over no jobs"
Check account.GetSpecialArchive(1000).GetArchiveEntries("OnlyWaiting").Count = 0, "the job archive lists no waiting job"
Check account.ExecCommand(12, 0).Count = 0, "nor does the account's job listing"

Dim fso, log
Set fso = CreateObject("Scripting.FileSystemObject")
log = fso.OpenTextFile(WScript.Arguments(1)).ReadAll()
Check InStr(log, "code=32 sub=34 S=507 ") > 0, "AllItems asks for its filter"
Check InStr(log, "code=32 sub=9 S=495 ") > 0, "the jobs of a user without the trustee leave out the others' jobs"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
