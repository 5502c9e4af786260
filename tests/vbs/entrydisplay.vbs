' needs: server
' A script client's lists: an archive's entries shown with named columns, read late-bound, and an
' archive's sub-archives sorted and found by their position.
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

Dim app, account, inbox
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set inbox = account.GetSpecialArchive(101)

' Three sub-archives, listed and sorted by their display names.
Dim box, made, subs, names, i, name
Set box = inbox.CreateArchive("box")
For Each name In Array("b", "a", "C")
    Set made = box.CreateArchive(name)
Next
Set subs = box.Archives
Check subs.Count = 3, "three sub-archives (" & subs.Count & ")"
Function ListNames(list)
    Dim s, j
    s = ""
    For j = 0 To list.Count - 1
        s = s & list.Item(j).DisplayName & ","
    Next
    ListNames = s
End Function
subs.Sort False
Check ListNames(subs) = "b,a,C,", "Sort False orders by character codes, descending (" & ListNames(subs) & ")"
subs.Sort
Check ListNames(subs) = "C,a,b,", "Sort without argument ascends (" & ListNames(subs) & ")"
i = 0
For Each made In subs
    i = i + 1
Next
Check i = 3, "For Each walks every sub-archive (" & i & ")"

' New entries (their subject is "?"), shown with columns a script reads by name.
Dim entry, display, e, ids
For i = 1 To 3
    Set entry = box.CreateArchiveEntry(2)
Next
Set display = box.GetEntryDisplay(0, "Subject|NoSuchColumn|from")
Check display.Count = 3, "the display lists the three entries (" & display.Count & ")"
names = ""
ids = ""
For Each e In display
    names = names & e.Subject & ","
    ids = ids & e.ID & ","
    Check e.DisplayColor = 0, "an entry without colour (" & e.DisplayColor & ")"
    Check Not e.Viewed, "a new entry is not viewed"
    Check e.Priority >= 0 And e.Priority <= 3, "the priority is two bits (" & e.Priority & ")"
Next
Check names = "?,?,?,", "the subjects by name (" & names & ")"
Check ids = "0,1,2,", "the entries in the order of their numbers (" & ids & ")"
Check display.Item(1).ID = 1, "an entry by its index (" & display.Item(1).ID & ")"
Check TypeName(display.Item(1).From) = "String", "a column named in another case is read (" & TypeName(display.Item(1).From) & ")"

On Error Resume Next
Dim missing
missing = display.Item(0).To
Check Err.Number <> 0, "a column the display was not made with cannot be read (" & Hex(Err.Number) & ")"
Err.Clear
Set e = display.Item(display.Count)
Check Err.Description = "Norix: Index out of range", "an index at the count is out of range (" & Err.Description & ")"
Check Err.Source = "NorixSOBJAPI.EntryDisplayCollection", "the collection names itself (" & Err.Source & ")"
Err.Clear
Set e = display.Item("eins")
Check Err.Description = "Norix: Bad Parameter", "a text index is refused (" & Err.Description & ")"
Err.Clear
On Error GoTo 0

Dim none
Set none = box.GetEntryDisplay(1.5, "Subject")
Check none.Count = 0, "a filter of another type shows nothing (" & none.Count & ")"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
