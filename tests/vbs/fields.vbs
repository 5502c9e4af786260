' The fields of an entry as a script client sees them: numbers and names, the out-of-range error, a
' property and a record field written and read back, user fields that outlive their collection, and
' an archive's field definitions kept in its "archive.def".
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

Dim app, account, inbox
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set inbox = account.GetSpecialArchive(101)

' --- field definitions
Dim defs, def
Set defs = inbox.FieldDefinitions
Check defs.Count = 0, "a new archive has no field definitions"
Set def = defs.Add("Kunde", 0)
Check def.Name = "Kunde" And def.Type = 0, "Add gives the new definition"
defs.Add "Termin", 2
Check defs.Add("KUNDE", 5).Type = 0, "adding an existing name gives the existing definition"
Check inbox.FieldDefinitions.Count = 2, "the definitions are read back from the archive's file"
Check inbox.FieldDefinitions("termin").Type = 2, "a definition by name"
inbox.FieldDefinitions.Delete "Kunde"
Check inbox.FieldDefinitions.Count = 1, "a deleted definition stays deleted"

' --- an entry's fields
Dim entry
Set entry = inbox.CreateArchiveEntry(3)
entry.Subject = "Fax " & Chr(128)
entry.Save

Dim item, fields
Set item = inbox.ItemFromID(0, 34)
Set fields = item.Fields
Check fields.Count = 138, "138 fields (" & fields.Count & ")"
Check fields(61).Name = "Status", "field 61 is the record's Status"
Check fields(137).Name = "UserHold", "field 137 is UserHold"
Check fields("subject").Value = "Fax " & Chr(128), "Subject by name, with the euro sign"

On Error Resume Next
Dim missing
Set missing = fields(138)
Check Err.Number = &H80004005, "field 138 is refused (" & Hex(Err.Number) & ")"
Check Err.Description = "Norix: Index is out of range", "with its text (" & Err.Description & ")"
Check Err.Source = "NorixOBJAPI.Fields", "and its source (" & Err.Source & ")"
Err.Clear
fields("SourceFileName").Value = "X"
Check Err.Number = &H80004005, "SourceFileName cannot be written (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

fields("Comment").Value = "Bemerkung " & Chr(228)
Check inbox.ItemFromID(0, 34).Fields("Comment").Value = "Bemerkung " & Chr(228), "a property text reaches the entry's file"
fields("UserHold").Value = True
Check fields("UserHold").Value = True, "UserHold is set in the item's record"

Dim count
count = 0
Dim f
For Each f In fields
    count = count + 1
Next
Check count = 138, "For Each visits every field (" & count & ")"

' --- user fields
Dim user, note
Set user = fields.UserFields
Check user.Count = 0, "no user fields yet"
Set note = user.Add(user.CreateDefinition("Notiz", 0), "Hi")
Check note.Value = "Hi" And note.Type = 0, "a text user field"
note.Value = "Hello"
user.Add user.CreateDefinition("Erledigt", 5), True
Check user.Add(user.CreateDefinition("NOTIZ", 0), "other").Value = "Hello", "adding an existing name keeps its value"

Dim again
Set again = inbox.ItemFromID(0, 34).Fields.UserFields
Check again.Count = 2, "the user fields are stored with the entry (" & again.Count & ")"
Check again("notiz").Value = "Hello", "a text user field read back"
Check again(1).Value = True, "a boolean user field read back"
again.Delete "Notiz"
Check inbox.ItemFromID(0, 34).Fields.UserFields.Count = 1, "a deleted user field stays deleted"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
