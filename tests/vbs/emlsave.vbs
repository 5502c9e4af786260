' A mail item written as an Internet message file (Account.ExecCommand 13) and read back as a mail
' item (Account.ExecCommand 31): subject, plain and HTML body, recipients and attachments come back.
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
        text = text & item.Attachments.Item(i).DisplayName
    Next
    AttachmentNames = text
End Function

Dim fso, folder, plan, numbers
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\" & fso.GetTempName()
fso.CreateFolder folder
plan = folder & "\plan.txt"
numbers = folder & "\zahlen.csv"
fso.CreateTextFile(plan, True).Write "Der Plan" & vbCrLf & "mit zwei Zeilen"
fso.CreateTextFile(numbers, True).Write "1;2;3"

Dim app, account, drafts, mail
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set drafts = account.GetSpecialArchive(105)
Set mail = drafts.NewItem(2)
mail.Subject = "Angebot f" & Chr(252) & "r Bob"
mail.BodyText.PlainText = "Hallo Bob," & vbCrLf & "anbei der Plan f" & Chr(252) & "r morgen." & vbCrLf & ".Punkt am Anfang"
mail.Recipients.Add "bob@example.org"
mail.Recipients.Add "carl@example.org"
mail.CC.Add "dora@example.org"
mail.Attachments.Add plan
mail.Attachments.Add numbers

Dim eml
On Error Resume Next
eml = account.ExecCommand(13, mail)
Check Err.Number = 0, "the item is written as a message file (" & Hex(Err.Number) & " " & Err.Description & ")"
On Error GoTo 0
Check fso.FileExists(eml), "the file exists (" & eml & ")"
Check UCase(Left(fso.GetFileName(eml), 3)) = "API", "a temporary file of the library (" & fso.GetFileName(eml) & ")"

Dim back
Set back = account.ExecCommand(31, eml)
Check back.Subject = mail.Subject, "the subject comes back (" & back.Subject & ")"
' A body without a line break at its end comes back with one: the part's text ends with its line.
Check back.BodyText.PlainText = mail.BodyText.PlainText & vbCrLf, "the plain body comes back (" & back.BodyText.PlainText & ")"
Check Emails(back.Recipients) = "bob@example.org;carl@example.org", "the To list (" & Emails(back.Recipients) & ")"
Check Emails(back.CC) = "dora@example.org", "the Cc list (" & Emails(back.CC) & ")"
Check AttachmentNames(back) = "plan.txt;zahlen.csv", "the attachments (" & AttachmentNames(back) & ")"
Dim copyOut
copyOut = folder & "\kopie"
fso.CreateFolder copyOut
back.Attachments.Item(0).CopyOut copyOut
Check fso.OpenTextFile(copyOut & "\plan.txt").ReadAll() = "Der Plan" & vbCrLf & "mit zwei Zeilen", "the attachment's data"

' The read-back item, with its HTML body, written and read once more.
Dim html, again, eml2
html = "<html><body><p>Hallo <b>Bob</b></p></body></html>"
back.BodyText.HTMLText = html
eml2 = account.ExecCommand(13, back)
Set again = account.ExecCommand(31, eml2)
Check InStr(again.BodyText.HTMLText, "<p>Hallo <b>Bob</b></p>") > 0, "the HTML body comes back (" & again.BodyText.HTMLText & ")"
Check AttachmentNames(again) = "plan.txt;zahlen.csv", "the attachments once more (" & AttachmentNames(again) & ")"
Check Emails(again.Recipients) = "bob@example.org;carl@example.org", "the To list once more"

Dim failed
On Error Resume Next
failed = account.ExecCommand(13, account)
Check Err.Number <> 0, "an object that is no mail item is refused"
On Error GoTo 0

fso.DeleteFile eml
fso.DeleteFile eml2
account.Logoff
fso.DeleteFolder folder, True
WScript.Echo "# done"
WScript.Quit failures
