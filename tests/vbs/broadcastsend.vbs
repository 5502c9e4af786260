' needs: server
' kserver: addbroadcast team "Das Team" bob "eMail: jemand@example.com"
' A message sent to a broadcast list: the server sends it to each member of the list it keeps, bob in
' his inbox and the outside member through the outgoing spool.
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
Dim app, alice
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set alice = app.Logon("KNTEST", "alice", "geheim")
Check alice.Resources.BroadcastLists.Count = 1, "alice sees the list (" & alice.Resources.BroadcastLists.Count & ")"

Dim job, answer
job = "@@DATAFORMAT eMail" & vbCrLf & "@@UTF8COMMANDS 0" & vbCrLf & "@@RND team" & vbCrLf & _
      "@@SUBJECT Rundschreiben" & vbCrLf & "Hallo alle" & vbCrLf
answer = alice.ExecCommand(26, job)

Dim bob, inbox, unread
Set bob = app.Logon("KNTEST", "bob", "passwort")
Set inbox = bob.GetSpecialArchive(101)
Set unread = inbox.GetArchiveEntries("UnViewed")
Check unread.Count = 1, "bob has one unread entry (" & unread.Count & ")"
If unread.Count = 1 Then
    Check unread(0).Subject = "Rundschreiben", "with the subject (" & unread(0).Subject & ")"
End If
Check alice.GetSpecialArchive(101).GetArchiveEntries(0).Count = 0, "alice, not on the list, gets nothing"
Check ReadText(share & "\SPOOL\00000000.rcp") = "eMail: jemand@example.com" & vbCrLf, _
      "the outside member waits in the spool (" & ReadText(share & "\SPOOL\00000000.rcp") & ")"
Check ReadText(share & "\SPOOL\00000000.001") = "Hallo alle" & vbCrLf, "with the message"

WScript.Echo "# done"
