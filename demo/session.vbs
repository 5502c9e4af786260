' Logs on to the demo server, walks the archive tree and files an entry into the inbox.
Option Explicit
Dim app, account, root, inbox, entry, display, i, row
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon(WScript.Arguments(0), WScript.Arguments(1), WScript.Arguments(2))
WScript.Echo "Logged on to " & account.Description & " (server version " & account.ExecCommand(9, Empty) & ")"

Set root = account.ArchiveRoot
WScript.Echo "Archives below the root:"
For i = 0 To root.Archives.Count - 1
    WScript.Echo "  " & root.Archives.Item(i).DisplayName
Next

Set inbox = account.GetSpecialArchive(101)
Set entry = inbox.CreateArchiveEntry(3)
entry.Subject = "Hello from the demo"
entry.Save
Set display = inbox.GetEntryDisplay(0, "Subject")
WScript.Echo "The inbox holds " & display.Count & " entry(ies):"
For Each row In display
    WScript.Echo "  #" & row.ID & ": " & row.Subject
Next
account.Logoff
