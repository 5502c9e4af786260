' needs: server
' A script client's session on a fresh server: log on, read the account, walk the special archives and
' the archive tree, and make, find, change and delete an entry.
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

Dim shareRoot : shareRoot = WScript.Arguments(0)
Dim archiveRoot : archiveRoot = shareRoot & "ARCHIVE\"

Dim app, account
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Check TypeName(account) = "Account", "Logon hands out the account (" & TypeName(account) & ")"
Check account.Description = "KNTEST", "Description is the server's name (" & account.Description & ")"
Check account.KernoRoot = shareRoot, "KernoRoot is the share (" & account.KernoRoot & ")"
Check account.IsAuthenticated, "the password logon is authenticated"
Check account.Backend = 0, "Backend (" & account.Backend & ")"
Check account.ExecCommand(9, Empty) = 2105, "ExecCommand 9 answers the server's version"
Check account.Parent.VIntern = "217", "the account's parent is the application"

' Wrong password, then an unknown server: the transport's codes in the facility range.
On Error Resume Next
Dim refused
Set refused = app.Logon("KNTEST", "alice", "falsch")
Check Err.Number = &H80040005, "a wrong password answers 0x80040005 (" & Hex(Err.Number) & ")"
Err.Clear
Set refused = app.Logon("NOSUCHSERVER", "alice", "geheim")
Check Err.Number = &H80040004, "an unknown server answers 0x80040004 (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

' Every special archive that the server makes exists, without a trailing backslash.
Dim types, t, archive
types = Array(1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, _
              100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116)
For Each t In types
    On Error Resume Next
    Set archive = Nothing
    Set archive = account.GetSpecialArchive(t)
    Check Err.Number = 0, "special archive " & t & " (" & Hex(Err.Number) & " " & Err.Description & ")"
    Err.Clear
    On Error GoTo 0
    If Not archive Is Nothing Then
        Check Right(archive.ID, 1) <> "\", "special archive " & t & " has no trailing backslash (" & archive.ID & ")"
    End If
Next
Dim jobs
Set jobs = account.GetSpecialArchive(1000)
Check jobs.DisplayName = "Jobs", "the job archive (" & jobs.DisplayName & ")"

' The tree below the root.
Dim root, subs, i, names
Set root = account.ArchiveRoot
Check root.IsRootArchive, "the root archive knows it is the root"
Set subs = root.Archives
Check subs.Count > 0, "the root has sub-archives (" & subs.Count & ")"
names = ""
For i = 0 To subs.Count - 1
    names = names & subs.Item(i).DisplayName & ";"
Next
Check InStr(1, names, "common;", vbTextCompare) > 0, "the root lists common (" & names & ")"

' An entry: made, found again by its number, changed through its fields, deleted.
Dim inbox, entry, id, found, fields
Set inbox = account.GetSpecialArchive(101)
Set entry = inbox.CreateArchiveEntry(3)
' A script cannot name the member "_ID"; the entry display gives the number.
Dim display
Set display = inbox.GetEntryDisplay(0, "Subject|From")
Check display.Count = 1, "the inbox shows one entry (" & display.Count & ")"
id = display.Item(0).ID
Check display.Item(0).Subject = "?", "the display shows its subject (" & display.Item(0).Subject & ")"
Check id >= 0, "the new entry has a number (" & id & ")"
Set found = inbox.ItemFromID(id, 34)
Check found.Type = 3, "found again by its number, as a fax (" & found.Type & ")"
Set fields = found.Fields
Check fields.Count = 138, "Fields.Count (" & fields.Count & ")"
Check fields.Item("subject").Value = "?", "the subject field of a new entry (" & fields.Item("subject").Value & ")"
fields.Item("Comment").Value = "Anmerkung"
Check found.Fields.Item("Comment").Value = "Anmerkung", "a property field written by name reads back"
fields.Item("Subject").Value = "Neuer Betreff"
Check found.Subject = "Neuer Betreff", "a record field written by name changes the item"

On Error Resume Next
Dim bad
Set bad = fields.Item(138)
Check Err.Source = "NorixOBJAPI.Fields", "an index out of range names the source (" & Err.Source & ")"
Check Err.Description = "Norix: Index is out of range", "and the text (" & Err.Description & ")"
Err.Clear
On Error GoTo 0

found.Delete
Check inbox.GetEntryDisplay(0, "Subject").Count = 0, "the deleted entry is no longer listed"

' A text built piece by piece.
Dim buffer
Set buffer = account.GetTextBuffer()
buffer.Add "Zeile "
buffer.Add 7
buffer.Printf " %s-%d", "x", 42
Check buffer.Text = "Zeile 7 x-42", "the text buffer (" & buffer.Text & ")"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
