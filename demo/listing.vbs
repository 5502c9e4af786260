' Lists the entries of the demo user's archives that the desktop synchronises: mails, tasks and
' appointments by subject, contacts by name and e-mail address.
Option Explicit
Dim app, account, kinds, names, i, display, row
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon(WScript.Arguments(0), WScript.Arguments(1), WScript.Arguments(2))
kinds = Array(101, 102, 112, 106, 109, 107)
names = Array("inbox", "sent items", "deleted items", "contacts", "tasks", "calendar")
For i = 0 To UBound(kinds)
    If kinds(i) = 106 Then
        Set display = account.GetSpecialArchive(kinds(i)).GetEntryDisplay(0, "eMail")
    Else
        Set display = account.GetSpecialArchive(kinds(i)).GetEntryDisplay(0, "Subject")
    End If
    WScript.Echo names(i) & ": " & display.Count
    For Each row In display
        If kinds(i) = 106 Then
            ' A contact's name is its display name, which the contact item keeps in its own record;
            ' the entry's subject is only the server's copy of it.
            WScript.Echo "  " & row.Item.DisplayName & " <" & row.eMail & ">"
        Else
            WScript.Echo "  " & row.Subject
        End If
    Next
Next
account.Logoff
