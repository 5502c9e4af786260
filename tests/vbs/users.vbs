' needs: server
' A script client reads the logged-on user and lists the server's users, its groups and the address
' books of the archives.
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

' What an administrator keeps for alice before her first logon.
Dim fso, data
Set fso = CreateObject("Scripting.FileSystemObject")
If Not fso.FolderExists(shareRoot & "SYSTEM\users") Then fso.CreateFolder shareRoot & "SYSTEM\users"
Set data = fso.CreateTextFile(shareRoot & "SYSTEM\users\00000001.ini", True)
data.WriteLine "[User]"
data.WriteLine "Options=4"
data.WriteLine "DisplayText=Alice Adler"
data.WriteLine "MailAddress=alice@example.org"
data.WriteLine "OutMailAddresses=alice@a.org; nobody; alice@b.org"
data.Close

Dim app, account, user
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set user = account.User
Check TypeName(user) = "User2", "Account.User gives the user (" & TypeName(user) & ")"
Check user.Name = "alice", "whose name is alice (" & user.Name & ")"
Check user.ID = 1, "with the id 1 (" & user.ID & ")"
Check user.Trustees = 4, "and the trustee bits of the server (" & user.Trustees & ")"
Check user.MailAddress = "alice@example.org", "and her mail address (" & user.MailAddress & ")"
Check user.Account.Description = "KNTEST", "the user belongs to the account"
Check user.PhoneNumber = "", "no phone number is known"

Dim out
Set out = user.OutMailAddresses
Check out.Count = 2, "two outgoing addresses have an at sign (" & out.Count & ")"
Check out.Item(0).EMail = "alice@a.org" And out.Item(1).EMail = "alice@b.org", "in their order"
Check out.Item(1).DisplayName = "alice", "each with the user's name"

Dim card
Set card = user.VCard
Check TypeName(card) = "AddressItem", "the user's card is a contact (" & TypeName(card) & ")"

' The server's users.
Dim book, names, a, n
Set book = account.LocalAddressBook
Check TypeName(book) = "AddressBook", "LocalAddressBook gives a book (" & TypeName(book) & ")"
Check book.Count = 2, "of the two users (" & book.Count & ")"
names = "" : n = 0
For Each a In book
    names = names & a.DisplayName & ";"
    n = n + 1
Next
Check n = 2 And names = "alice;bob;", "For Each lists alice and bob (" & names & ")"
Check book(0).EMail = "alice@example.org", "alice's address is her mail address (" & book(0).EMail & ")"
Check book(0).UID = 1 And book(1).UID = 2, "each with the user's id"
Dim k : k = 1
Check book.Item(k).DisplayName = "bob", "an index held in a variable"
Check book.Parent.Description = "KNTEST", "the account is the book's parent"
Check book.AddressCategories.Count = 0, "the server defines no categories"

On Error Resume Next
Dim archive
Set archive = book.Archive
Check Err.Description = "Norix: Local Addressbook does not persist within an archive", _
    "the user list is in no archive (" & Err.Description & ")"
Err.Clear
Set a = book.Item(2)
Check Err.Description = "Norix: Bad Parameter", "an index beyond the users fails (" & Err.Description & ")"
Err.Clear
On Error GoTo 0

Check account.Groups.Count = 0, "the server keeps no groups"

' The address books of the archives.
Dim list
Set list = account.CreateAddressList()
list.Add "anna@example.org", "Anna Berg"
list.Item(0).AddToContacts account.GetSpecialArchive(106)
Dim personal
Set personal = account.PersonalAddressBook
Check personal.Count = 1, "the personal address book holds the new contact (" & personal.Count & ")"
Check personal(0).DisplayName = "Anna Berg" And personal(0).EMail = "anna@example.org", "Anna Berg"
Check personal.Archive.ID = account.GetSpecialArchive(106).ID, "the book knows its archive"
Check personal(0).AddressItem.DisplayName = "Anna Berg", "and the address its contact"
Check account.GlobalAddressBook.Count = 0, "the global address book is empty"
Check account.GetSpecialArchive(106).AddressBook.Count = 1, "Archive.AddressBook gives the same contacts"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
