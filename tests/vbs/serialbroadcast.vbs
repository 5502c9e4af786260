' needs: server
' kserver: addbroadcast team "Das Team" alice bob
' A serial job to the members of a broadcast list: the script finds the list among the fax resources,
' reads its members from the list's file, adds each as a recipient with its own value and sends the job
' once; each member finds one message in the inbox, with the text filled in for that member.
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

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
Function ReadText(path)
    ReadText = ""
    If fso.FileExists(path) Then
        Dim f : Set f = fso.OpenTextFile(path, 1)
        If Not f.AtEndOfStream Then ReadText = f.ReadAll
        f.Close
    End If
End Function

Dim app, alice, bob
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set alice = app.Logon("KNTEST", "alice", "geheim")
Set bob = app.Logon("KNTEST", "bob", "passwort")

' The list as the fax resources show it, and its members from its file.
Dim lists, list, i, listFile
Set lists = alice.Resources.BroadcastLists
listFile = ""
For i = 0 To lists.Count - 1
    Set list = lists.Item(i)
    If LCase(list.Name) = "team.rnd" Then listFile = lists.Location & list.Name
Next
Check listFile <> "", "the list team is among the broadcast lists"

' The list file's lines after its description line, one member each (read whole: this script host's
' text streams read no single lines).
' (A fixed array: this script host crashes on ReDim of an array declared without bounds.)
Dim members(9), count, listText, lineEnd, memberLine
count = 0
listText = ReadText(listFile)
Do While Len(listText) > 0 And count <= UBound(members)
    lineEnd = InStr(listText, vbCrLf)
    If lineEnd = 0 Then lineEnd = Len(listText) + 1
    memberLine = Left(listText, lineEnd - 1)
    listText = Mid(listText, lineEnd + 2)
    If memberLine <> "" And Left(memberLine, 1) <> ";" Then
        members(count) = memberLine
        count = count + 1
    End If
Loop
Check count = 2, "the list has two members (" & count & ")"


' The template: a stored mail of alice's drafts.
Dim drafts, draft, template
Set drafts = alice.GetSpecialArchive(105)
Set draft = drafts.NewItem(2)
draft.Subject = "Rundbrief"
draft.BodyText.PlainText = "Hallo %Name%, bis morgen." & vbCrLf
draft.Save Empty, 1
Set template = drafts.ItemFromID(0, 34)
Check template.Subject = "Rundbrief", "the template is stored (" & template.Subject & ")"

Dim job
Set job = alice.ExecCommand(10, template)
Check IsObject(job), "ExecCommand 10 hands out the serial job"
job.AddVariableName "Name"
job.AddVariableName ""
For i = 0 To count - 1
    job.AddVariable UCase(Left(members(i), 1)) & Mid(members(i), 2)
    job.AddRecipient members(i)
Next
job.Send
Set job = Nothing

' One message per member, each with its own name filled in.
Sub CheckInbox(account, name)
    Dim inbox, entries, item, text, shown
    shown = UCase(Left(name, 1)) & Mid(name, 2)
    Set inbox = account.GetSpecialArchive(101)
    Set entries = inbox.GetArchiveEntries(0)
    Check entries.Count = 1, name & " has one message (" & entries.Count & ")"
    If entries.Count = 1 Then
        Set item = inbox.ItemFromID(0, 34)
        Check item.Subject = "Rundbrief", name & "'s message has the subject (" & item.Subject & ")"
        text = ReadText(item.Fields("FileName").Value & ".001")
        Check text = "Hallo " & shown & ", bis morgen." & vbCrLf, _
              name & "'s message is filled in for " & shown & " (" & text & ")"
    End If
End Sub
CheckInbox alice, "alice"
CheckInbox bob, "bob"

WScript.Echo "# done"
