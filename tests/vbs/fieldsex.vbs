' The fields of an entry as a script sees them through the IMessageItem2 family: record, property-file
' and contact fields by name on the item itself and through its Fields collection, with the errors for
' wrong names and wrong types.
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

Dim app, account, inbox, contacts
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set inbox = account.GetSpecialArchive(101)

' --- the record table, late-bound on the item
Dim entry
Set entry = inbox.CreateArchiveEntry(2)
entry.Subject = "Feld " & Chr(128)
entry.Save
Check entry.Subject = "Feld " & Chr(128), "a typed member still answers"
Check entry.subject = entry.Fields("Subject").Value, "the field Subject is the typed Subject"
entry.Priority = 2
Check entry.Priority = 2, "Priority written and read by name"
entry.Viewed = True
Check entry.Viewed = True, "Viewed is a boolean"
Check 256 = (entry.Status And 256), "Viewed is bit 8 of Status"
entry.SendTime = DateSerial(2026, 3, 4) + TimeSerial(5, 6, 7)
Check entry.SendTime = DateSerial(2026, 3, 4) + TimeSerial(5, 6, 7), "SendTime is a date"
entry.Location = "Raum 3"
Check entry.Location = "Raum 3", "a typed string of the record"
entry.TriesDone = 7
Check entry.TriesDone = 7, "a byte of the record"

On Error Resume Next
entry.Viewed = 1
Check Err.Number <> 0, "Viewed refuses a number (" & Hex(Err.Number) & ")"
Err.Clear
entry.Location = 5
Check Err.Number <> 0, "a text field refuses a number (" & Hex(Err.Number) & ")"
Err.Clear
Dim probe
probe = entry.NoSuchField
Check Err.Number = 438, "an unknown name is no member (" & Hex(Err.Number) & ")"
Err.Clear
probe = entry.City
Check Err.Number <> 0, "a contact field of an e-mail is refused (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

' --- the property table
entry.Comment = "Bemerkung " & Chr(228)
Check entry.Comment = "Bemerkung " & Chr(228), "a property text"
entry.Sensitivity = 2
Check entry.Sensitivity = 2, "a property number"
entry.Content = "Gr" & Chr(252) & Chr(223) & "e " & Chr(128)
Check entry.Content = "Gr" & Chr(252) & Chr(223) & "e " & Chr(128), "the body text"
Check VarType(entry.Fields("To").Value) = 8200, "an address list is an array of texts"
Dim again
Set again = inbox.GetArchiveEntryByID(entry.Fields("QID").Value)
Check again.Comment = "Bemerkung " & Chr(228), "property fields are written at once"
Check again.Content = "Gr" & Chr(252) & Chr(223) & "e " & Chr(128), "and so is the body, read in the code page the record names"

' --- the Fields collection
Dim fields
Set fields = entry.Fields
Check fields.Count = 137, "137 fields (" & fields.Count & ")"
Check fields(0).Name = "Status", "position 0 is Status"
Check fields(99).Name = "HTML", "position 99 is the first property field"
Check fields("subject").Name = "Subject", "names are found without regard to case"
Check fields(&H8000304C).Value = 2, "a field by its number"
fields("Rating").Value = 3
Check entry.Rating = 3, "a field written through the collection is the item's"
Dim count, f
count = 0
For Each f In fields
    count = count + 1
Next
Check count = 137, "For Each visits every counted field (" & count & ")"

On Error Resume Next
Dim missing
Set missing = fields("NoSuchField")
Check Err.Number = &H80004005, "an unknown name is refused (" & Hex(Err.Number) & ")"
Check Err.Description = "Norix: Index is out of range or invalid", "with its text (" & Err.Description & ")"
Check Err.Source = "NorixOBJAPI.Fields", "and its source (" & Err.Source & ")"
Err.Clear
Set missing = fields(137)
Check Err.Number = &H80004005, "a contact field of an e-mail is refused (" & Hex(Err.Number) & ")"
Err.Clear
fields("AllDayEvent").Value = "ja"
Check Err.Number = &H80004005, "AllDayEvent takes only a boolean (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

' --- the contact table
Set contacts = account.GetSpecialArchive(104)
Dim contact
Set contact = contacts.CreateArchiveEntry(1)
contact.City = "Stuttgart"
Check contact.City = "Stuttgart", "a contact field by name"
contact.Fields("LastName").Value = "Maier"
Check contact.Partner = "Maier", "LastName and Partner are one field"
contact.DefaultAddress = 4
Check contact.Fields("DefaultAddress").Value = 4, "the preferred message type"
Check contact.Fields(137).Name = "AltFaxNumber", "position 137 is the first contact field"
Check contact.Fields.Count = 137, "contact fields are not counted"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
