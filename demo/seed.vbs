' Fills the demo user's inbox, sent items, contacts, tasks and calendar with sample data, then prints
' those archives for the desktop's archive configuration: one "archive GROUP TYPE ID NAME" line each,
' named as the server names them to the user.
Option Explicit
Dim app, account, inbox, sent, trash, addresses, todo, calendar
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon(WScript.Arguments(0), WScript.Arguments(1), WScript.Arguments(2))
Set inbox = account.GetSpecialArchive(101)
Set sent = account.GetSpecialArchive(102)
Set trash = account.GetSpecialArchive(112)
Set addresses = account.GetSpecialArchive(106)
Set todo = account.GetSpecialArchive(109)
Set calendar = account.GetSpecialArchive(107)

' A mail written straight into its archive, not handed to the server as a job to send.
Sub FileMail(archive, subject, recipient, body)
    Dim mail
    Set mail = archive.NewItem(2)
    mail.Subject = subject
    mail.Recipients.Add recipient
    mail.BodyText.PlainText = body
    mail.Save Empty, 101
    WScript.Echo "  mail      """ & subject & """ to " & recipient
End Sub

Sub AddContact(first, last, company, email, phone)
    Dim contact
    Set contact = addresses.NewItem(1)
    contact.FirstName = first
    contact.LastName = last
    contact.DisplayName = first & " " & last
    contact.Company = company
    contact.EMail = email
    contact.PhoneOffice = phone
    contact.Save
    WScript.Echo "  contact   " & first & " " & last & " <" & email & ">"
End Sub

Sub AddTask(subject, due, done)
    Dim task
    Set task = todo.NewItem(12)
    task.Subject = subject
    task.StartTime = due - 7
    task.DueTime = due
    If done Then
        task.TaskStatus = 2
        task.Percentage = 100
        task.DateCompleted = due - 1
    End If
    task.Save
    WScript.Echo "  task      """ & subject & """ due " & FormatDateTime(due, 2)
End Sub

Sub AddAppointment(subject, start, minutes, location)
    Dim appointment
    Set appointment = calendar.NewItem(7)
    appointment.Subject = subject
    appointment.StartTime = start
    appointment.StopTime = DateAdd("n", minutes, start)
    appointment.Location = location
    appointment.Save
    WScript.Echo "  date      """ & subject & """ at " & FormatDateTime(start, 0)
End Sub

WScript.Echo "Sample data of " & WScript.Arguments(1) & " on the server:"
FileMail inbox, "Budget for 2027", "demo@example.org", "Hello," & vbCrLf & "the figures are attached to the wiki."
FileMail inbox, "Lunch on Friday?", "demo@example.org", "Shall we meet at noon?"
FileMail sent, "Re: Project plan", "erin@example.org", "The plan looks good to me."
AddContact "Carol", "Fischer", "Fischer & Sohn", "carol@example.org", "+49 30 1234567"
AddContact "Dave", "Wagner", "Wagner AG", "dave@example.org", "+49 89 7654321"
AddTask "Send the invoice", DateSerial(2026, 12, 18) + TimeSerial(9, 0, 0), False
AddTask "Book the train", DateSerial(2026, 12, 10) + TimeSerial(9, 0, 0), True
AddAppointment "Budget meeting", DateSerial(2026, 12, 16) + TimeSerial(10, 0, 0), 60, "Room 2"
AddAppointment "Dentist", DateSerial(2026, 12, 21) + TimeSerial(15, 30, 0), 45, "Hauptstrasse 5"

' The archives the desktop synchronises, with the kind of mail archive each is.
Sub EchoArchive(group, kind, archive)
    WScript.Echo "archive " & group & " " & kind & " " & archive.ID & " " & archive.DisplayName
End Sub
EchoArchive "Mail", 1, inbox
EchoArchive "Mail", 2, sent
EchoArchive "Mail", 3, trash
EchoArchive "Jobs", 0, sent
EchoArchive "Addresses", 0, addresses
EchoArchive "Tasks", 0, todo
EchoArchive "Dates", 0, calendar
account.Logoff
