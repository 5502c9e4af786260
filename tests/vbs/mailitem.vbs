' A mail as a script client writes it: plain and HTML body, To, Cc and Bcc recipients and two
' attachments; saved and read back, sent to a user of the same server and found in that user's inbox,
' answered, forwarded and deleted.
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

Dim fso, folder, first, second
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\" & fso.GetTempName()
fso.CreateFolder folder
first = folder & "\plan.txt"
second = folder & "\zahlen.csv"
fso.CreateTextFile(first, True).Write "Der Plan"
fso.CreateTextFile(second, True).Write "1;2;3"

Dim app, account, drafts
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set drafts = account.GetSpecialArchive(105)

Dim mail
Set mail = drafts.NewItem(2)
Check TypeName(mail) = "MailItem", "NewItem(2) makes a mail (" & TypeName(mail) & ")"
Check mail.Type = 2, "its type is KnEMailItem"
mail.Subject = "Angebot " & Chr(128)
mail.BodyText.PlainText = "Hallo Bob," & vbCrLf & "anbei der Plan."
mail.BodyText.HTMLText = "<html><body><p>Hallo <b>Bob</b>, anbei der Plan.</p></body></html>"
mail.Recipients.Add "bob@example.org"
mail.CC.Add "carol@example.org"
mail.BCC.Add "dave@example.org"
mail.Attachments.Add first, ""
mail.Attachments.Add second, ""
Check mail.Attachments.Count = 2, "two attachments before the save"
mail.Save Empty, 1

Dim saved
Set saved = drafts.ItemFromID(0, 34)
Check TypeName(saved) = "MailItem", "the saved entry comes back as a mail (" & TypeName(saved) & ")"
Check saved.Subject = "Angebot " & Chr(128), "its subject (" & saved.Subject & ")"
Check saved.BodyText.PlainText = "Hallo Bob," & vbCrLf & "anbei der Plan.", "its plain body (" & saved.BodyText.PlainText & ")"
Check InStr(saved.BodyText.HTMLText, "<b>Bob</b>") > 0, "its HTML body (" & saved.BodyText.HTMLText & ")"
Check Emails(saved.Recipients) = "bob@example.org", "its To list (" & Emails(saved.Recipients) & ")"
Check Emails(saved.CC) = "carol@example.org", "its Cc list (" & Emails(saved.CC) & ")"
Check Emails(saved.BCC) = "dave@example.org", "its Bcc list (" & Emails(saved.BCC) & ")"
Check AttachmentNames(saved) = "plan.txt;zahlen.csv", "its attachments (" & AttachmentNames(saved) & ")"
Dim copyOut
copyOut = folder & "\out"
fso.CreateFolder copyOut
saved.Attachments.Item(0).CopyOut copyOut
Check fso.OpenTextFile(copyOut & "\plan.txt").ReadAll() = "Der Plan", "the first attachment's data"

' Sent to a user of the same server.
Dim sending
Set sending = drafts.NewItem(2)
sending.Subject = "Post fuer Bob"
sending.BodyText.PlainText = "Siehe Anhang."
sending.Recipients.Add "bob"
sending.Attachments.Add first, ""
sending.Attachments.Add second, ""
On Error Resume Next
sending.Send
Check Err.Number = 0, "the mail is sent (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0
Check sending.Recipients.Count = 1, "the To list keeps its member after the send"

' Answered and forwarded.
On Error Resume Next
saved.Reply Empty, Empty
Check Err.Number = 0, "the saved mail is answered (" & Hex(Err.Number) & ")"
Err.Clear
saved.Forward Empty, Empty
Check Err.Number = 0, "and forwarded (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

saved.Delete
Dim log
log = fso.OpenTextFile(WScript.Arguments(1)).ReadAll()
Check InStr(log, "code=10 len1=0 len2=12 result=0x00000000") > 0, "the server was asked to delete the entry"
account.Logoff

' Bob finds the mail with its attachments in his inbox.
Dim bob, inbox, found, i, item
Set bob = app.Logon("KNTEST", "bob", "passwort")
Set inbox = bob.GetSpecialArchive(101)
Set found = Nothing
For i = 0 To inbox.MailItems.Count - 1
    Set item = inbox.MailItems.Item(i)
    If item.Subject = "Post fuer Bob" Then Set found = item
Next
Check Not found Is Nothing, "the mail is in bob's inbox"
If Not found Is Nothing Then
    Check found.BodyText.PlainText = "Siehe Anhang.", "with its body (" & found.BodyText.PlainText & ")"
    Check AttachmentNames(found) = "plan.txt;zahlen.csv", "with its attachments (" & AttachmentNames(found) & ")"
End If
bob.Logoff

fso.DeleteFolder folder, True
WScript.Echo "# done"
WScript.Quit failures
