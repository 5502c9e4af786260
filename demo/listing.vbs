' Lists the entries of the demo user's archives that the desktop synchronises, by subject.
Option Explicit
Dim app, account, kinds, names, i, display, row
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon(WScript.Arguments(0), WScript.Arguments(1), WScript.Arguments(2))
kinds = Array(101, 102, 112, 106, 109, 107)
names = Array("inbox", "sent items", "deleted items", "contacts", "tasks", "calendar")
For i = 0 To UBound(kinds)
    Set display = account.GetSpecialArchive(kinds(i)).GetEntryDisplay(0, "Subject")
    WScript.Echo names(i) & ": " & display.Count
    For Each row In display
        WScript.Echo "  " & row.Subject
    Next
Next
account.Logoff
