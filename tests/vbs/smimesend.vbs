' needs: server
' needs: smime
' A script client sends a signed and encrypted mail to a second user of the server, with the
' certificates of the user's store that the helper object QuilletTest.SmimeSender gives the library.
' The mail lies in bob's inbox only inside its envelope; bob opens it with a crypt object, which says
' that it was signed and encrypted, by whom and with what, and shows its body and attachment. Bob
' changes the opened mail and saves it back: the entry holds it encrypted again, and a second crypt
' object opens the change.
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

Function AttachmentNames(item)
    Dim i, text
    text = ""
    For i = 0 To item.Attachments.Count - 1
        If i > 0 Then text = text & ";"
        text = text & item.Attachments.Item(i).DisplayName
    Next
    AttachmentNames = text
End Function

' A body that travelled as a MIME part ends with the line break of its last line.
Function WithoutLastBreak(text)
    WithoutLastBreak = text
    If Right(text, 2) = vbCrLf Then WithoutLastBreak = Left(text, Len(text) - 2)
End Function

Function FindBySubject(archive, subject)
    Dim i, item
    Set FindBySubject = Nothing
    For i = 0 To archive.MailItems.Count - 1
        Set item = archive.MailItems.Item(i)
        If item.Subject = subject Then Set FindBySubject = item
    Next
End Function

Dim share : share = WScript.Arguments(0)
Dim certs : certs = WScript.Arguments(2)

' The users' mail addresses, as an administrator keeps them before their first logon: the addresses of
' their certificates.
Sub WriteUser(id, name, address)
    Dim data
    If Not fso.FolderExists(share & "SYSTEM\users") Then fso.CreateFolder share & "SYSTEM\users"
    Set data = fso.CreateTextFile(share & "SYSTEM\users\0000000" & id & ".ini", True)
    data.WriteLine "[User]"
    data.WriteLine "Options=0"
    data.WriteLine "DisplayText=" & name
    data.WriteLine "MailAddress=" & address
    data.Close
End Sub
WriteUser 1, "alice", "alice@example.org"
WriteUser 2, "bob", "bob@example.org"

' Alice's side: her own certificate with its key, bob's certificate without his, the trusted root.
Dim helper : Set helper = CreateObject("QuilletTest.SmimeSender")
Check helper.ImportUser(certs & "alice.der", certs & "alice.blob"), "alice's certificate and key are in her store"
Check helper.AddCertificate(certs & "bob.der", "AddressBook"), "bob's certificate is among other people's"
Check helper.AddCertificate(certs & "ca.der", "ROOT"), "the root of both is trusted"

Dim folder, planFile
folder = fso.GetSpecialFolder(2) & "\" & fso.GetTempName()
fso.CreateFolder folder
planFile = folder & "\plan.txt"
fso.CreateTextFile(planFile, True).Write "Treffpunkt: Bahnhof, 12 Uhr"

Dim app, alice, mail, options
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set alice = app.Logon("KNTEST", "alice", "geheim")
Set mail = alice.GetSpecialArchive(105).NewItem(2)
mail.Subject = "Vertraulich"
mail.BodyText.PlainText = "Geheimer Plan fuer Bob"
mail.Recipients.Add "bob@example.org"
mail.Attachments.Add planFile, ""
Set options = mail.Options
options.SMIMESigned = True
options.SMIMECrypted = True
helper.Signer = "alice@example.org"
options.SetSendNotify helper
On Error Resume Next
mail.Send
Check Err.Number = 0, "the signed and encrypted mail is sent (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0
Check helper.Asked = "bob@example.org", "the library asked for bob's certificate only (" & helper.Asked & ")"
alice.Logoff

' Bob's side: his key is in the store only now.
Check helper.ImportUser(certs & "bob.der", certs & "bob.blob"), "bob's certificate and key are in his store"
Dim bob, inbox, item, fileName
Set bob = app.Logon("KNTEST", "bob", "passwort")
Set inbox = bob.GetSpecialArchive(101)
Set item = FindBySubject(inbox, "Vertraulich")
Check Not item Is Nothing, "the mail is in bob's inbox"
If Not item Is Nothing Then
    Check &H600 = (item.Fields("FlagsEx").Value And &H600), "marked signed and encrypted (" & Hex(item.Fields("FlagsEx").Value) & ")"
    fileName = item.Fields("FileName").Value
    Check InStr(ReadText(fileName & ".001"), "Geheim") = 0, "no clear body in the entry"
    Check item.Attachments.Count = 0, "no clear attachment in the entry (" & item.Attachments.Count & ")"

    Dim crypt, opened, copyOut
    Set crypt = bob.CreateCryptObject(0)
    Set opened = crypt.Decrypt(item)
    Check crypt.Crypted, "the crypt object says: encrypted"
    Check crypt.Signed, "and signed, the signature and its chain holding"
    Check crypt.Status = 0, "with nothing wrong (" & Hex(crypt.Status) & ", " & Hex(crypt.ErrorCode) & ")"
    Check crypt.Algorithm = "3DES", "with triple DES (" & crypt.Algorithm & ")"
    Check crypt.GetContext(False) <> 0, "it holds the signer's certificate"
    Check crypt.GetContext(True) <> 0, "and the one that opened the envelope"
    Check opened.Subject = "Vertraulich", "the opened mail's subject (" & opened.Subject & ")"
    Check WithoutLastBreak(opened.BodyText.PlainText) = "Geheimer Plan fuer Bob", "its body (" & opened.BodyText.PlainText & ")"
    Check opened.From.EMail = "alice@example.org", "its sender (" & opened.From.EMail & ")"
    Check AttachmentNames(opened) = "plan.txt", "its attachment (" & AttachmentNames(opened) & ")"
    If opened.Attachments.Count = 1 Then
        copyOut = folder & "\out"
        fso.CreateFolder copyOut
        opened.Attachments.Item(0).CopyOut copyOut
        Check ReadText(copyOut & "\plan.txt") = "Treffpunkt: Bahnhof, 12 Uhr", "with its data"
    End If

    ' Saved back into the entry, encrypted for its recipient.
    opened.BodyText.PlainText = "Geheimer Plan fuer Bob, gelesen"
    opened.Options.SMIMECrypted = True
    opened.Options.SetSendNotify helper
    On Error Resume Next
    opened.Save
    Check Err.Number = 0, "the opened mail is saved back (" & Hex(Err.Number) & ")"
    Err.Clear
    On Error GoTo 0
    Set opened = Nothing
    Set crypt = Nothing
    Check InStr(ReadText(fileName & ".001"), "Geheim") = 0, "still no clear body in the entry"

    Dim again, crypt2, reopened
    Set again = FindBySubject(inbox, "Vertraulich")
    Check &H400 = (again.Fields("FlagsEx").Value And &H600), "the entry is encrypted (" & Hex(again.Fields("FlagsEx").Value) & ")"
    Set crypt2 = bob.CreateCryptObject(0)
    Set reopened = crypt2.Decrypt(again)
    Check crypt2.Crypted And crypt2.Status = 0, "it opens again (" & Hex(crypt2.Status) & ")"
    Check WithoutLastBreak(reopened.BodyText.PlainText) = "Geheimer Plan fuer Bob, gelesen", "with the changed body (" & reopened.BodyText.PlainText & ")"
    Check AttachmentNames(reopened) = "plan.txt", "and its attachment (" & AttachmentNames(reopened) & ")"
End If
bob.Logoff

fso.DeleteFolder folder, True
WScript.Echo "# done"
WScript.Quit failures
