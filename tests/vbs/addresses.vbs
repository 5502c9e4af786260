' needs: server
' A script client makes an address list of its own, fills it with texts of every kind, walks it with For
' Each and by index, and puts one address into its contacts.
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

Dim app, account, list
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set list = account.CreateAddressList()
Check TypeName(list) = "Addresses", "CreateAddressList gives an address list (" & TypeName(list) & ")"
Check list.Count = 0, "which is empty"
Check list.Parent Is Nothing, "and has no parent"
Check list.SuggestSendType = 1, "an empty list suggests e-mail (" & list.SuggestSendType & ")"

Dim i
i = list.Add("anna@example.org", "Anna Berg")
Check i = 0, "an e-mail text goes first (" & i & ")"
i = list.Add("+49 30 123 456")
Check i = 1, "a number text next (" & i & ")"
i = list.Add("0171 555", "Bert", CLng(3))
Check i = 2, "an SMS number with its type (" & i & ")"
i = list.Add("030 777", "Carl", 2)
Check i = 3, "a voice number with a small literal type (" & i & ")"
Check list.Count = 4, "the list holds four addresses (" & list.Count & ")"

Dim a
Set a = list(0)
Check TypeName(a) = "Address", "Item is the default member (" & TypeName(a) & ")"
Check a.EMail = "anna@example.org" And a.DisplayName = "Anna Berg", "the e-mail address (" & a.EMail & ")"
Check a.Type = 0 And a.PreferredType = 2, "type e-mail, prefers e-mail"
Check list.Item(1).Type = 1 And list.Item(1).FaxNumber = "+49 30 123 456", "digits make a fax address"
Check list.Item(1).PreferredAddress = "+49 30 123 456", "whose preferred address is the fax number"
Check list.Item(2).SMSNumber = "0171 555" And list.Item(2).PreferredType = 4, "the SMS address"
Check list.Item(3).PhoneNumber = "030 777" And list.Item(3).Type = 2, "the voice address"
Check list.Item(0).Account.Description = "KNTEST", "addresses name the list's account"

Dim names, n, item
names = "" : n = 0
For Each item In list
    names = names & item.PreferredAddress & ";"
    n = n + 1
Next
Check n = 4, "For Each visits every address (" & n & ")"
Check names = "anna@example.org;+49 30 123 456;0171 555;030 777;", "in the list's order (" & names & ")"

' The loop below holds only the enumerator: the list the function made has no other reference.
Function TwoAddresses()
    Dim fresh
    Set fresh = account.CreateAddressList()
    fresh.Add "first@example.org"
    fresh.Add "second@example.org"
    Set TwoAddresses = fresh
End Function
names = "" : n = 0
For Each item In TwoAddresses()
    names = names & item.PreferredAddress & ";"
    n = n + 1
Next
Check n = 2 And names = "first@example.org;second@example.org;", "For Each over a list nobody else holds (" & names & ")"

Dim k
k = 2
Check list.Item(k).DisplayName = "Bert", "an index held in a variable"
Check list.SuggestSendType = 0, "mixed kinds suggest the automatic choice"

On Error Resume Next
Set item = list.Item(4)
Check Err.Number <> 0 And Err.Description = "Norix: Bad Parameter", "an index beyond the list fails (" & Err.Description & ")"
Err.Clear
Set item = list.Item("0")
Check Err.Number <> 0, "a text index fails"
Err.Clear
a.PreferredType = 5
Check Err.Description = "Norix: Bad Parameter", "PreferredType takes only values below 5"
Err.Clear
On Error GoTo 0

' The same address object in a second list.
Dim other
Set other = account.CreateAddressList()
i = other.Add(a)
Check i = 0 And other.Item(0).EMail = "anna@example.org", "a list takes an address of another list"
list.Remove 0
Check list.Count = 3 And list.Item(0).Type = 1, "Remove drops the first address"
Check other.Item(0).DisplayName = "Anna Berg", "which the other list still holds"
list.Clear
Check list.Count = 0, "Clear empties the list"

' An address into the personal contacts.
a.AddToContacts
Dim fso, contacts
Set fso = CreateObject("Scripting.FileSystemObject")
contacts = shareRoot & "ARCHIVE\user\00000001\address\qdial\archive.dat"
Check fso.FileExists(contacts), "AddToContacts made an entry in the contacts"
If fso.FileExists(contacts) Then Check fso.GetFile(contacts).Size = 430, "exactly one (" & fso.GetFile(contacts).Size & ")"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
