' needs: server
' A serial job made from a stored mail: every recipient gets a message of its own, its text filled with
' that recipient's values, and none learns the others' values. A subject that holds a line break and a
' job command stays one header line: the command is text and nothing else is sent.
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

Function Body(item)
    Body = ReadText(item.Fields("FileName").Value & ".001")
End Function

Dim share : share = WScript.Arguments(0)
Dim app, alice, bob, drafts, mail, template, job
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set alice = app.Logon("KNTEST", "alice", "geheim")
Set bob = app.Logon("KNTEST", "bob", "passwort")
Set drafts = alice.GetSpecialArchive(105)

Set mail = drafts.NewItem(2)
mail.Subject = "Angebot"
mail.BodyText.PlainText = "Hallo %Name%," & vbCrLf & "Ihr Rabatt: %rabatt% (100% sicher, %Fehlt%)" & vbCrLf
mail.Save Empty, 1
Set template = drafts.ItemFromID(0, 34)
Check template.Subject = "Angebot", "the template is stored (" & template.Subject & ")"

Set job = alice.ExecCommand(10, template)
Check IsObject(job), "ExecCommand 10 hands out the serial job"
job.From = """Alice A."" <alice>"
job.AddVariableName "Name"
job.AddVariableName "Rabatt"
job.AddVariableName ""
job.AddVariable "Bob"
job.AddVariable "10 %"
job.AddRecipient "bob"
job.AddVariable "Alice"
job.AddVariable "7 %"
job.AddRecipient "alice"
job.AddVariable "Extern"
job.AddVariable "5 %"
job.AddRecipient "jemand@example.com"
job.Send
Set job = Nothing

Dim inbox, entries, item
Set inbox = bob.GetSpecialArchive(101)
Set entries = inbox.GetArchiveEntries(0)
Check entries.Count = 1, "bob gets one message (" & entries.Count & ")"
If entries.Count = 1 Then
    Set item = inbox.ItemFromID(0, 34)
    Check item.Subject = "Angebot", "with the template's subject (" & item.Subject & ")"
    Check item.Fields("SRTo").Value = "bob", "addressed to bob (" & item.Fields("SRTo").Value & ")"
    Check item.Fields("SRFrom").Value = "alice", "from alice (" & item.Fields("SRFrom").Value & ")"
    Check Body(item) = "Hallo Bob," & vbCrLf & "Ihr Rabatt: 10 % (100% sicher, %Fehlt%)" & vbCrLf, _
          "the text holds bob's values (" & Body(item) & ")"
    Check InStr(ReadText(item.Fields("FileName").Value & ".0tx"), "Extern") = 0, "and none of the others'"
End If

Set inbox = alice.GetSpecialArchive(101)
Set entries = inbox.GetArchiveEntries(0)
Check entries.Count = 1, "alice gets one message (" & entries.Count & ")"
If entries.Count = 1 Then
    Set item = inbox.ItemFromID(0, 34)
    Check Body(item) = "Hallo Alice," & vbCrLf & "Ihr Rabatt: 7 % (100% sicher, %Fehlt%)" & vbCrLf, _
          "the text holds alice's values (" & Body(item) & ")"
End If

Check ReadText(share & "\SPOOL\00000000.rcp") = "eMail: jemand@example.com|{bcc}" & vbCrLf, _
      "the outside recipient waits in the spool (" & ReadText(share & "\SPOOL\00000000.rcp") & ")"
Check Left(ReadText(share & "\SPOOL\00000000.001"), 13) = "Hallo Extern,", "with its own values"
Check Not fso.FileExists(share & "\SPOOL\00000001.001"), "one spool message for one outside recipient"

' The subject as the item holds it now carries a line break and a recipient line.
Set template = drafts.ItemFromID(0, 34)
template.Subject = "Gruss" & vbCrLf & "@@NUMBERLIST eMail: mallory@example.com"
Set job = alice.ExecCommand(10, template)
job.AddVariableName "Name"
job.AddVariableName ""
job.AddVariable "Bob"
job.AddRecipient "bob"
job.Send
Set job = Nothing

Set inbox = bob.GetSpecialArchive(101)
Set entries = inbox.GetArchiveEntries(0)
Check entries.Count = 2, "bob gets the second message (" & entries.Count & ")"
If entries.Count = 2 Then
    Set item = inbox.ItemFromID(1, 34)
    Check item.Subject = "Gruss@@NUMBERLIST eMail: mallory@example.com", _
          "the subject arrives as one line (" & item.Subject & ")"
End If
Check Not fso.FileExists(share & "\SPOOL\00000001.001"), "and nothing went to the address in the subject"

' A serial job that is dropped unsent leaves no job behind.
Set job = alice.ExecCommand(10, template)
job.AddRecipient "bob"
Set job = Nothing
Dim jobs : Set jobs = fso.GetFolder(share & "\JOBS")
Dim f, leftover
leftover = ""
For Each f In jobs.Files
    If UCase(fso.GetExtensionName(f.Name)) = "JOB" Then leftover = leftover & f.Name & " "
Next
Check leftover = "", "no job file is left (" & leftover & ")"
Check bob.GetSpecialArchive(101).GetArchiveEntries(0).Count = 2, "and bob got nothing more"

On Error Resume Next
Dim fresh
Set fresh = drafts.NewItem(2)
Set job = alice.ExecCommand(10, fresh)
Check Err.Number <> 0, "an item that is no entry makes no serial job"
Err.Clear
Set job = alice.ExecCommand(10, "text")
Check Err.Number <> 0, "nor does a text"
Err.Clear
On Error GoTo 0

WScript.Echo "# done"
If failures > 0 Then WScript.Quit 1
