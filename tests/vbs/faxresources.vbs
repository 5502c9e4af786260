' needs: server
' kserver: addcoverpage standard "Standard-Deckblatt"
' kserver: addcoverpage privat "Privat München"
' kserver: addbroadcast vertrieb "Vertrieb Süd" alice bob
' kserver: addbroadcast team "" alice
' kserver: addform Briefbogen
' kserver: addform Entwurf unused
' kserver: addform Rechnung
' kserver: addcountry 49 Deutschland
' kserver: addcountry 43 Österreich
' kserver: addcountry 41 Schweiz
' A script client lists the fax resources of a share seeded with them: coverpages, broadcast lists,
' forms, form layouts, country codes and the graphics folder.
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

' The texts joined with "|" (this script host has no Join).
Function Joined(names)
    Dim k
    Joined = ""
    For k = 0 To UBound(names)
        If k > 0 Then Joined = Joined & "|"
        Joined = Joined & names(k)
    Next
End Function

' The names of a collection, sorted, joined with "|".
Function Sorted(names)
    Dim i, j, t
    For i = 0 To UBound(names) - 1
        For j = i + 1 To UBound(names)
            If names(j) < names(i) Then
                t = names(i)
                names(i) = names(j)
                names(j) = t
            End If
        Next
    Next
    Sorted = Joined(names)
End Function

Dim shareRoot : shareRoot = WScript.Arguments(0)
Dim app, account, resources
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set resources = account.Resources
Check TypeName(resources) = "ResourceContainer", "Account.Resources gives the container (" & TypeName(resources) & ")"
Check resources.Account.Description = "KNTEST", "which belongs to the account"

Dim pages, page, names, i
Set pages = resources.Coverpages
Check pages.Count = 2, "two coverpages (" & pages.Count & ")"
ReDim names(pages.Count - 1)
i = 0
For Each page In pages
    names(i) = page.FileName & "=" & page.DisplayName
    i = i + 1
Next
Check Sorted(names) = "privat.cvp=Privat München|standard.cvp=Standard-Deckblatt", "by file and display name (" & Joined(names) & ")"
Check LCase(pages.Location) = LCase(shareRoot & "ARCHIVE\resource\cvp\"), "in the coverpage folder (" & pages.Location & ")"

Dim lists, list
Set lists = resources.BroadcastLists
Check lists.Count = 2, "two broadcast lists (" & lists.Count & ")"
ReDim names(lists.Count - 1)
For i = 0 To lists.Count - 1
    Set list = lists.Item(i)
    names(i) = list.Name & "=" & list.Description
Next
Check Sorted(names) = "team.rnd=team.rnd|vertrieb.rnd=Vertrieb Süd", "by name and description (" & Joined(names) & ")"

Dim forms, form
Set forms = resources.FaxForms
Check forms.Count = 2, "two forms in use (" & forms.Count & ")"
ReDim names(forms.Count - 1)
i = 0
For Each form In forms
    names(i) = form.Name
    i = i + 1
Next
Check Joined(names) = "Briefbogen|Rechnung", "in record order (" & Joined(names) & ")"
' The form layouts and the country codes are arrays of strings (VT_ARRAY | VT_BSTR), which this script
' host cannot index: their elements are checked by the library's own tests.
Dim layouts : layouts = resources.FaxFormLayouts
Check VarType(layouts) = 8200, "the form layouts are an array of strings (" & VarType(layouts) & ")"
Dim codes : codes = resources.CountryCodes
Check VarType(codes) = 8200, "so are the country codes (" & VarType(codes) & ")"

Check LCase(resources.Graphics.Location) = LCase(shareRoot & "ARCHIVE\resource\graphics\"), "the graphics folder (" & resources.Graphics.Location & ")"

' A wrong index is an error of the call.
On Error Resume Next
Set page = pages.Item("0")
Check Err.Number <> 0, "a text index fails"
Err.Clear
Set page = pages.Item(2)
Check Err.Number <> 0, "an index past the end fails"
On Error GoTo 0

If failures = 0 Then WScript.Echo "# all passed"
WScript.Echo "# done"
