' Appointments as a script client writes them: a single one, an all-day one, a recurring one with
' exceptions of its pattern's values, and one with attendees, each made in the calendar, saved, and
' found again among the calendar's items with the same values.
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

Function SameTime(a, b)
    SameTime = Abs(CDbl(a) - CDbl(b)) * 86400 < 1
End Function

Function FindItem(archive, subject)
    Dim items, i, item
    Set FindItem = Nothing
    Set items = archive.AllItems
    For i = 0 To items.Count - 1
        Set item = items.Item(i)
        If Not item Is Nothing Then
            If item.Subject = subject Then Set FindItem = item
        End If
    Next
End Function

Dim app, account, calendar
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set calendar = account.GetSpecialArchive(107)

' --- A single appointment with every value.
Dim startTime, stopTime, c
startTime = DateSerial(2025, 7, 1) + TimeSerial(10, 0, 0)
stopTime = DateSerial(2025, 7, 1) + TimeSerial(11, 30, 0)
Set c = calendar.NewItem(7)
Check TypeName(c) = "CalendarItem", "NewItem(7) makes an appointment (" & TypeName(c) & ")"
Check c.Type = 7, "its type is KnCalendarItem"
Check c.Reminder = -1, "a new appointment has no reminder"
Check Not c.IsRecurring, "and does not recur"
Check c.Attendees.Count = 0, "and has no attendees"
c.Subject = "Planung " & Chr(196) & "nderungen"
c.StartTime = startTime
c.StopTime = stopTime
c.Location = "Raum 3"
c.Reminder = 15
c.ShowAs = 2
c.Private = True
c.LabelIndex = 4
c.Symbol = 2
c.BodyText.PlainText = "Tagesordnung" & vbCrLf & "1. Zahlen"

On Error Resume Next
c.StartTime = DateSerial(1960, 1, 1)
Check Err.Number <> 0, "a start before 1970 is refused"
Check InStr(Err.Description, "out of range") > 0, "with its reason (" & Err.Description & ")"
Err.Clear
c.Save
Check Err.Number = 0, "the appointment is saved (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

Dim s
Set s = FindItem(calendar, "Planung " & Chr(196) & "nderungen")
Check Not s Is Nothing, "the appointment is among the calendar's items"
If Not s Is Nothing Then
    Check TypeName(s) = "CalendarItem", "as an appointment (" & TypeName(s) & ")"
    Check SameTime(s.StartTime, startTime), "StartTime reads back (" & s.StartTime & ")"
    Check SameTime(s.StopTime, stopTime), "StopTime reads back (" & s.StopTime & ")"
    Check s.Location = "Raum 3", "Location reads back"
    Check s.Reminder = 15, "Reminder reads back (" & s.Reminder & ")"
    Check s.ShowAs = 2, "ShowAs reads back"
    Check s.Private, "Private reads back"
    Check s.LabelIndex = 4, "LabelIndex reads back"
    Check s.Symbol = 2, "Symbol reads back"
    Check Not s.AllDayEvent, "it is no all-day event"
    Check s.BodyText.PlainText = "Tagesordnung" & vbCrLf & "1. Zahlen", "the body reads back"
    Check s.NotificationType = 0, "it is no meeting notification"

    s.Reminder = -1
    s.Location = "Raum 4"
    s.Save
    Set s = FindItem(calendar, "Planung " & Chr(196) & "nderungen")
    Check s.Reminder = -1 And s.Location = "Raum 4", "a change is saved in place"
End If

' --- An all-day appointment.
Set c = calendar.NewItem(7)
c.Subject = "Betriebsausflug"
c.StartTime = DateSerial(2025, 9, 12)
c.StopTime = DateSerial(2025, 9, 12) + TimeSerial(23, 59, 0)
c.AllDayEvent = True
c.AllDayEventNoWorkDay = True
c.Save
Set s = FindItem(calendar, "Betriebsausflug")
Check Not s Is Nothing, "the all-day appointment is saved"
If Not s Is Nothing Then
    Check s.AllDayEvent, "AllDayEvent reads back"
    Check s.AllDayEventNoWorkDay, "AllDayEventNoWorkDay reads back"
    Check SameTime(s.StartTime, DateSerial(2025, 9, 12)), "its day reads back"
End If

' --- A recurring appointment: every second Tuesday of the month until the end of the year, and a
' weekly one on Monday and Wednesday every two weeks.
Dim p
Set c = calendar.NewItem(7)
c.Subject = "Monatsabschluss"
c.StartTime = DateSerial(2025, 1, 14) + TimeSerial(14, 0, 0)
c.StopTime = DateSerial(2025, 1, 14) + TimeSerial(15, 0, 0)
Set p = c.RecurrencePattern
p.RecurrenceType = 3
p.RecurrenceSubType = 1
p.Interval = 1
p.DayOfWeek = 2
p.Instance = 1
p.EndDate = DateSerial(2025, 12, 31)
Check c.IsRecurring, "setting a pattern makes it recur"
c.Save
Set s = FindItem(calendar, "Monatsabschluss")
Check Not s Is Nothing, "the recurring appointment is saved"
If Not s Is Nothing Then
    Check s.IsRecurring, "it recurs after reading back"
    Set p = s.RecurrencePattern
    Check p.RecurrenceType = 3 And p.RecurrenceSubType = 1, "monthly on a fixed day (" & p.RecurrenceType & "/" & p.RecurrenceSubType & ")"
    Check p.DayOfWeek = 2 And p.Instance = 1, "the second Tuesday (" & p.DayOfWeek & "/" & p.Instance & ")"
    Check p.EndFormat = 2, "with an end date (" & p.EndFormat & ")"
    Check Year(p.EndDate) = 2025 And Month(p.EndDate) = 12 And Day(p.EndDate) = 31, "which reads back (" & p.EndDate & ")"
End If

Set c = calendar.NewItem(7)
c.Subject = "Jour fixe"
c.StartTime = DateSerial(2025, 1, 6) + TimeSerial(9, 0, 0)
c.StopTime = DateSerial(2025, 1, 6) + TimeSerial(9, 30, 0)
Set p = c.RecurrencePattern
p.RecurrenceType = 2
p.Interval = 2
p.DayOfWeekMask = 10
c.Save
Set s = FindItem(calendar, "Jour fixe")
Check Not s Is Nothing, "the weekly appointment is saved"
If Not s Is Nothing Then
    Set p = s.RecurrencePattern
    Check p.RecurrenceType = 2 And p.Interval = 2 And p.DayOfWeekMask = 10, "weekly every two weeks on Monday and Wednesday"
    s.ClearRecurrence
    s.Save
    Check Not FindItem(calendar, "Jour fixe").IsRecurring, "ClearRecurrence takes, once saved"
End If

' --- An appointment with attendees.
Set c = calendar.NewItem(7)
c.Subject = "Abstimmung"
c.StartTime = DateSerial(2025, 4, 2) + TimeSerial(14, 0, 0)
c.StopTime = DateSerial(2025, 4, 2) + TimeSerial(15, 0, 0)
Dim i
i = c.Attendees.Add("bob@example.org", "Bob")
c.Attendees.Item(i).Flags = 256
i = c.Attendees.Add("carol@example.org", "Carol")
c.Attendees.Item(i).Flags = 512
Check c.Attendees.Count = 2, "two attendees"
c.Save
Set s = FindItem(calendar, "Abstimmung")
Check Not s Is Nothing, "the appointment with attendees is saved"
If Not s Is Nothing Then
    Check s.Attendees.Count = 2, "its attendees read back (" & s.Attendees.Count & ")"
    If s.Attendees.Count = 2 Then
        Check s.Attendees.Item(0).EMail = "bob@example.org" And s.Attendees.Item(0).DisplayName = "Bob", "the first attendee"
        Check s.Attendees.Item(0).Flags = 256, "as required (" & s.Attendees.Item(0).Flags & ")"
        Check s.Attendees.Item(1).EMail = "carol@example.org" And s.Attendees.Item(1).Flags = 512, "the second, optional"
    End If
    s.ExecCommand 1, True
    Check True, "a script reaches ExecCommand"
End If

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
