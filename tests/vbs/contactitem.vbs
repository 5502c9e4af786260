' needs: server
' A script client keeps a contact: makes one with every field in a folder of its own, saves it, finds
' it again by number, reads every field back, changes the notes to shorter ones, and deletes it.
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

' Every member is called by its own name, as a client would write it.
Sub SetField(c, n, v)
    Select Case n
        Case "FirstName": c.FirstName = v
        Case "LastName": c.LastName = v
        Case "MiddleInitial": c.MiddleInitial = v
        Case "DisplayName": c.DisplayName = v
        Case "Salutation": c.Salutation = v
        Case "Title": c.Title = v
        Case "Birthday": c.Birthday = v
        Case "Company": c.Company = v
        Case "Street": c.Street = v
        Case "ZipCode": c.ZipCode = v
        Case "City": c.City = v
        Case "State": c.State = v
        Case "Country": c.Country = v
        Case "WebSite": c.WebSite = v
        Case "PhoneOffice": c.PhoneOffice = v
        Case "PhonePrivate": c.PhonePrivate = v
        Case "PhoneMobile": c.PhoneMobile = v
        Case "FaxNumber": c.FaxNumber = v
        Case "AltFaxNumber": c.AltFaxNumber = v
        Case "SMSNumber": c.SMSNumber = v
        Case "EMail": c.EMail = v
        Case "VoiceBox": c.VoiceBox = v
        Case "AltEMail": c.AltEMail = v
        Case "PDACategory": c.PDACategory = v
    End Select
End Sub

Function GetField(c, n)
    Select Case n
        Case "FirstName": GetField = c.FirstName
        Case "LastName": GetField = c.LastName
        Case "MiddleInitial": GetField = c.MiddleInitial
        Case "DisplayName": GetField = c.DisplayName
        Case "Salutation": GetField = c.Salutation
        Case "Title": GetField = c.Title
        Case "Birthday": GetField = c.Birthday
        Case "Company": GetField = c.Company
        Case "Street": GetField = c.Street
        Case "ZipCode": GetField = c.ZipCode
        Case "City": GetField = c.City
        Case "State": GetField = c.State
        Case "Country": GetField = c.Country
        Case "WebSite": GetField = c.WebSite
        Case "PhoneOffice": GetField = c.PhoneOffice
        Case "PhonePrivate": GetField = c.PhonePrivate
        Case "PhoneMobile": GetField = c.PhoneMobile
        Case "FaxNumber": GetField = c.FaxNumber
        Case "AltFaxNumber": GetField = c.AltFaxNumber
        Case "SMSNumber": GetField = c.SMSNumber
        Case "EMail": GetField = c.EMail
        Case "VoiceBox": GetField = c.VoiceBox
        Case "AltEMail": GetField = c.AltEMail
        Case "PDACategory": GetField = c.PDACategory
    End Select
End Function

Dim app, account, user, folder, contact, found, i, names, values, name, number, kind
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set user = account.GetSpecialArchive(100)
Set folder = user.CreateArchive("Kontakte")

Set contact = folder.NewItem(1)
Check contact.Type = 1, "NewItem(1) makes a contact (" & contact.Type & ")"
Check contact.PreferredType = 2, "a new contact prefers e-mail"

names = Array("FirstName", "LastName", "MiddleInitial", "DisplayName", "Salutation", "Title", "Birthday", _
              "Company", "Street", "ZipCode", "City", "State", "Country", "WebSite", "PhoneOffice", _
              "PhonePrivate", "PhoneMobile", "FaxNumber", "AltFaxNumber", "SMSNumber", "EMail", "VoiceBox", _
              "AltEMail", "PDACategory")
values = Array("Erika", "Mustermann", "M", "Erika Mustermann " & Chr(128), "Frau", "Dr.", "12.08.1964", _
               "Muster GmbH", "Heidestra" & Chr(223) & "e 17", "51147", "K" & Chr(246) & "ln", "NRW", _
               "Deutschland", "www.example.de", "0221 1", "0221 2", "0171 3", "0221 4", "0221 5", _
               "0171 6", "erika@example.de", "0221 7", "e.m@example.com", "Gesch" & Chr(228) & "ftlich")
For i = 0 To UBound(names)
    SetField contact, names(i), values(i)
Next
contact.PreferredType = 4
contact.Category = 5
contact.Notes = String(2000, "n") & " Ende"
Check contact.Subject = values(3), "Subject is the display name (" & contact.Subject & ")"

contact.Save
Set found = Nothing
' A script cannot name the member "_ID"; the first entry of a new folder is number 0.
number = 0
kind = 34
Set found = folder.ItemFromID(number, kind)
Check found.Type = 1, "the saved entry comes back as a contact (" & found.Type & ")"
For i = 0 To UBound(names)
    name = GetField(found, names(i))
    Check name = values(i), names(i) & " reads back (" & name & ")"
Next
Check found.PreferredType = 4, "PreferredType reads back (" & found.PreferredType & ")"
Check found.Category = 5, "Category reads back (" & found.Category & ")"
Check found.Notes = String(2000, "n") & " Ende", "the long notes read back (" & Len(found.Notes) & " characters)"
Check found.Priority = 0, "a contact has normal priority"
Check IsDate(found.StatusTime), "a saved contact has a status time"

' The folder's address book lists the contact with its categories.
Dim book, entry, listed
listed = 0
Set book = folder.AddressBook
For Each entry In book
    If entry.DisplayName = values(3) Then
        listed = listed + 1
        Check entry.Category = 5, "the address book gives the contact's categories (" & entry.Category & ")"
        Check entry.EMail = "erika@example.de", "and its e-mail address (" & entry.EMail & ")"
    End If
Next
Check listed = 1, "the address book lists the contact once (" & listed & ")"
Check TypeName(book.AddressCategories) = "AddressCategories", "the book has its category list"

found.Notes = "kurz"
found.EMail = ""
found.Save
Set found = folder.ItemFromID(number, kind)
Check found.Notes = "kurz", "shorter notes replace the long ones (" & Len(found.Notes) & " characters)"
Check found.EMail = "", "an emptied field stays empty"
Check found.LastName = "Mustermann", "the other fields stay"

found.Delete
Dim gone, position
gone = True
On Error Resume Next
Set position = Nothing
For Each position In folder.AllItems
    gone = False
Next
On Error GoTo 0
Check gone, "Delete removes the contact from the folder's items"

folder.Delete True
account.Logoff
WScript.Echo "# done"
WScript.Quit failures
