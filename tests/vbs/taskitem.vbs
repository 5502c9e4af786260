' A task as a script client writes it: made in the to-do archive, given every value, saved, found
' again among the archive's items with the same values, and deleted.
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

' Two times within the same second (the task keeps seconds).
Function SameTime(a, b)
    SameTime = Abs(CDbl(a) - CDbl(b)) * 86400 < 1
End Function

Function FindTask(archive, subject)
    Dim items, i, item
    Set FindTask = Nothing
    Set items = archive.AllItems
    For i = 0 To items.Count - 1
        Set item = items.Item(i)
        If Not item Is Nothing Then
            If item.Subject = subject Then Set FindTask = item
        End If
    Next
End Function

Dim app, account, todo
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set todo = account.GetSpecialArchive(109)

Dim startTime, dueTime, doneTime
startTime = DateSerial(2025, 3, 14) + TimeSerial(9, 30, 0)
dueTime = DateSerial(2025, 3, 21) + TimeSerial(17, 0, 0)
doneTime = DateSerial(2025, 3, 20) + TimeSerial(12, 15, 0)

Dim task
Set task = todo.NewItem(12)
Check TypeName(task) = "TaskItem", "NewItem(12) makes a task (" & TypeName(task) & ")"
Check task.Type = 12, "its type is KnTaskItem"
Check task.Reminder = -1, "a new task has no reminder"
Check task.Percentage = 0 And task.TaskStatus = 0, "a new task has status and percentage 0"
task.Subject = "Steuererkl" & Chr(228) & "rung"
task.StartTime = startTime
task.DueTime = dueTime
task.TaskStatus = 2
task.Percentage = 75
task.KeepUpdatedCopy = True
task.StatusReportOnCompletion = True
task.DateCompleted = doneTime
task.TotalWork = 480
task.ActualWork = 360
task.Companies = "M" & Chr(252) & "ller AG"
task.Resources = "Raum 3; Beamer"
task.BodyText.PlainText = "Belege sammeln" & vbCrLf & "und abgeben."

On Error Resume Next
task.StartTime = DateSerial(1960, 1, 1)
Check Err.Number <> 0, "a start before 1970 is refused"
Check InStr(Err.Description, "out of range") > 0, "with its reason (" & Err.Description & ")"
Err.Clear
task.Save
Check Err.Number = 0, "the task is saved (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0
Check task.Recipients.Count = 0, "a saved task still has no recipients"

Dim saved
Set saved = FindTask(todo, "Steuererkl" & Chr(228) & "rung")
Check Not saved Is Nothing, "the task is among the to-do archive's items"
If Not saved Is Nothing Then
    Check TypeName(saved) = "TaskItem", "as a task (" & TypeName(saved) & ")"
    Check SameTime(saved.StartTime, startTime), "StartTime reads back (" & saved.StartTime & ")"
    Check SameTime(saved.DueTime, dueTime), "DueTime reads back (" & saved.DueTime & ")"
    Check saved.TaskStatus = 2, "TaskStatus reads back"
    Check saved.Percentage = 75, "Percentage reads back"
    Check saved.KeepUpdatedCopy, "KeepUpdatedCopy reads back"
    Check saved.StatusReportOnCompletion, "StatusReportOnCompletion reads back"
    Check Not saved.Request, "it is no request"
    Check SameTime(saved.DateCompleted, doneTime), "DateCompleted reads back (" & saved.DateCompleted & ")"
    Check saved.TotalWork = 480, "TotalWork reads back"
    Check saved.ActualWork = 360, "ActualWork reads back"
    Check saved.Companies = "M" & Chr(252) & "ller AG", "Companies read back (" & saved.Companies & ")"
    Check saved.Resources = "Raum 3; Beamer", "Resources read back"
    Check saved.BodyText.PlainText = "Belege sammeln" & vbCrLf & "und abgeben.", "the body reads back"

    ' A change of the entry is written in place.
    saved.Percentage = 100
    saved.Save
    Check FindTask(todo, "Steuererkl" & Chr(228) & "rung").Percentage = 100, "a change is saved in place"

    saved.Delete
End If
Check FindTask(todo, "Steuererkl" & Chr(228) & "rung") Is Nothing, "the deleted task is gone"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
