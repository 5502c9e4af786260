' needs: server
' A message sent as a job, seen from the object library: it arrives in the inbox of the user it names
' as an unread received entry from its sender, the sender's copy lands in the archive the job names,
' and the recipient outside the share waits in the outgoing spool.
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

Dim share : share = WScript.Arguments(0)
Dim app, alice, sent
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set alice = app.Logon("KNTEST", "alice", "geheim")
Set sent = alice.GetSpecialArchive(102)

Dim job, answer
job = "@@DATAFORMAT eMail" & vbCrLf & "@@UTF8COMMANDS 0" & vbCrLf & _
      "@@NUMBERLIST eMail: bob" & vbCrLf & "@@NUMBERLIST eMail: jemand@example.com|{cc}" & vbCrLf & _
      "@@SUBJECT Gruss" & vbCrLf & "@@Archive= " & sent.ID & vbCrLf & "Hallo Bob" & vbCrLf
answer = alice.ExecCommand(26, job)

Dim bob, inbox, unread, item
Set bob = app.Logon("KNTEST", "bob", "passwort")
Set inbox = bob.GetSpecialArchive(101)
Set unread = inbox.GetArchiveEntries("UnViewed")
Check unread.Count = 1, "bob has one unread entry (" & unread.Count & ")"
If unread.Count = 1 Then
    Check unread(0).Subject = "Gruss", "with the subject (" & unread(0).Subject & ")"
    Set item = inbox.ItemFromID(0, 34)
    Check item.Fields("Status").Value = 8, "received, not viewed (" & item.Fields("Status").Value & ")"
    Check item.Fields("SRFrom").Value = "alice@KNTEST", "from alice (" & item.Fields("SRFrom").Value & ")"
    Check item.Fields("SRTo").Value = "bob", "to bob (" & item.Fields("SRTo").Value & ")"
    Check ReadText(item.Fields("FileName").Value & ".001") = "Hallo Bob" & vbCrLf, "and the body"
End If

Dim copies
Set copies = sent.GetArchiveEntries(0)
Check copies.Count = 1, "alice's copy is in her sent items (" & copies.Count & ")"
If copies.Count = 1 Then
    Check copies(0).Subject = "Gruss", "the copy's subject (" & copies(0).Subject & ")"
End If
Check alice.GetSpecialArchive(101).GetArchiveEntries(0).Count = 0, "alice's inbox stays empty"

Check ReadText(share & "\SPOOL\00000000.rcp") = "eMail: jemand@example.com|{cc}" & vbCrLf, _
      "the outside recipient waits in the spool (" & ReadText(share & "\SPOOL\00000000.rcp") & ")"
Check ReadText(share & "\SPOOL\00000000.001") = "Hallo Bob" & vbCrLf, "with the message"

WScript.Echo "# done"
