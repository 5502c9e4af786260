' The body of a mail as a script client sees it: plain and HTML text with umlauts and the euro sign,
' the type switching between them, the charset text and the charset it suggests for the plain text.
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

Dim app, account, drafts, mail, body
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set drafts = account.GetSpecialArchive(105)
Set mail = drafts.NewItem(2)
Set body = mail.BodyText
Check TypeName(body) = "FormattedText", "BodyText is a FormattedText (" & TypeName(body) & ")"
Check body.Type = 1, "a new body is plain text"
Check body.PlainText = "", "with an empty plain text"
Check body.HTMLText = "", "and an empty HTML text"

Dim german
' Wine's script host has no ChrW: the characters come from the ANSI code page (128 is the euro sign).
german = "Gr" & Chr(252) & Chr(223) & "e aus K" & Chr(246) & "ln: 5 " & Chr(128)
body.PlainText = german
Check body.PlainText = german, "the plain text keeps umlauts and the euro sign"
Check body.Type = 1, "plain text leaves the type plain"
Check body.SuggestCharset() = "windows-1252", "windows-1252 holds it (" & body.SuggestCharset() & ")"
Check body.SuggestCharset("iso-8859-15") = "iso-8859-15", "so does iso-8859-15 when asked for"

body.HTMLText = "<p>" & german & "</p>"
Check body.Type = 2, "HTML text makes the type HTML"
Check body.HTMLText = "<p>" & german & "</p>", "and reads back (" & body.HTMLText & ")"
body.HTMLText = ""
Check body.Type = 1, "an empty HTML text makes it plain again"
Check body.HTMLText = "", "and the HTML text is gone"

body.Charset = "iso-8859-15"
Check body.Charset = "iso-8859-15", "the charset text is kept"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
