' An Internet message file opened as a mail item (Account.ExecCommand 31): its subject, plain and
' HTML body, To and Cc recipients and attachments as a script client reads them.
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

Function Emails(list)
    Dim i, text
    text = ""
    For i = 0 To list.Count - 1
        If i > 0 Then text = text & ";"
        text = text & list.Item(i).EMail
    Next
    Emails = text
End Function

Function AttachmentNames(item)
    Dim i, text
    text = ""
    For i = 0 To item.Attachments.Count - 1
        If i > 0 Then text = text & ";"
        text = text & item.Attachments.Item(i).FileName
    Next
    AttachmentNames = text
End Function

Dim fso, folder, eml, stream
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\" & fso.GetTempName()
fso.CreateFolder folder
eml = folder & "\angebot.eml"
Set stream = fso.CreateTextFile(eml, True)
stream.Write "From: ""Anna"" <anna@example.org>" & vbCrLf
stream.Write "To: ""Bob, der Baumeister"" <bob@example.org>, carl@example.org" & vbCrLf
stream.Write "Cc: dora@example.org" & vbCrLf
stream.Write "Subject: =?iso-8859-1?Q?Angebot_f=FCr_Bob?=" & vbCrLf
stream.Write "Date: Mon, 14 Dec 2026 10:00:00 +0100" & vbCrLf
stream.Write "MIME-Version: 1.0" & vbCrLf
stream.Write "Content-Type: multipart/mixed; boundary=""grenze""" & vbCrLf
stream.Write "" & vbCrLf
stream.Write "--grenze" & vbCrLf
stream.Write "Content-Type: multipart/alternative; boundary=""innen""" & vbCrLf
stream.Write "" & vbCrLf
stream.Write "--innen" & vbCrLf
stream.Write "Content-Type: text/plain; charset=iso-8859-1" & vbCrLf
stream.Write "Content-Transfer-Encoding: quoted-printable" & vbCrLf
stream.Write "" & vbCrLf
stream.Write "Hallo Bob,=0D=0Aanbei der Plan f=FCr morgen." & vbCrLf
stream.Write "--innen" & vbCrLf
stream.Write "Content-Type: text/html; charset=utf-8" & vbCrLf
stream.Write "" & vbCrLf
stream.Write "<html><body><p>Hallo Bob</p></body></html>" & vbCrLf
stream.Write "--innen--" & vbCrLf
stream.Write "--grenze" & vbCrLf
stream.Write "Content-Type: text/plain; name=""plan.txt""" & vbCrLf
stream.Write "Content-Disposition: attachment; filename=""plan.txt""" & vbCrLf
stream.Write "Content-Transfer-Encoding: base64" & vbCrLf
stream.Write "" & vbCrLf
stream.Write "RGVyIFBsYW4=" & vbCrLf
stream.Write "--grenze--" & vbCrLf
stream.Close

Dim app, account, mail, copyOut
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
On Error Resume Next
Set mail = account.ExecCommand(31, eml)
Check Err.Number = 0, "the message file opens as a mail item (" & Hex(Err.Number) & " " & Err.Description & ")"
On Error GoTo 0
Check mail.Subject = "Angebot f" & Chr(252) & "r Bob", "its subject (" & mail.Subject & ")"
Check mail.BodyText.PlainText = "Hallo Bob," & vbCrLf & "anbei der Plan f" & Chr(252) & "r morgen.", "its plain body (" & mail.BodyText.PlainText & ")"
Check InStr(mail.BodyText.HTMLText, "<p>Hallo Bob</p>") > 0, "its HTML body"
Check Emails(mail.Recipients) = "bob@example.org;carl@example.org", "its To list (" & Emails(mail.Recipients) & ")"
Check Emails(mail.CC) = "dora@example.org", "its Cc list (" & Emails(mail.CC) & ")"
Check mail.Recipients.Item(0).DisplayName = "Bob, der Baumeister", "a quoted display name keeps its comma (" & mail.Recipients.Item(0).DisplayName & ")"
Check AttachmentNames(mail) = "plan.txt", "its attachment (" & AttachmentNames(mail) & ")"
copyOut = folder & "\kopie"
fso.CreateFolder copyOut
mail.Attachments.Item(0).CopyOut copyOut
Check fso.OpenTextFile(copyOut & "\plan.txt").ReadAll() = "Der Plan", "the attachment's data"

Dim failed
On Error Resume Next
Set failed = account.ExecCommand(31, folder & "\fehlt.eml")
Check Err.Number <> 0, "a missing file gives no item"
On Error GoTo 0

account.Logoff
fso.DeleteFolder folder, True
WScript.Echo "# done"
WScript.Quit failures
