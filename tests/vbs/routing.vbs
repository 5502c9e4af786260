' needs: server
' A script client keeps routing rules of a folder: it makes a rule with three conditions joined by AND
' and OR and two destinations, has a second process read it back, then deletes a rule and sees the new
' rule take the freed slot.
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

Const kSubject = &H8000803B
Const kFrom = &H80008039
Const kRating = &H8000305A
Const KnItemIsEqual = 0
Const KnItemIsGreater = 3
Const KnFilterOr = 0
Const KnFilterAnd = 1

Dim shareRoot : shareRoot = WScript.Arguments(0)
Dim userFolder : userFolder = shareRoot & "ARCHIVE\user\00000001"

Dim app, account
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")

If WScript.Arguments.Count > 2 Then
    If WScript.Arguments(2) = "read" Then
        ReadBack
        WScript.Echo "# read back"
        WScript.Quit 0
    End If
End If

' What a second process finds in the files.
Sub ReadBack()
    Dim folder, rules, rule, conditions, c, destinations
    Set folder = account.ArchiveFromID(userFolder & "\Regeln")
    Set rules = folder.RoutingEntries
    Check rules.Count = 3, "the second process reads three rules (" & rules.Count & ")"
    Set rule = rules.Item(0)
    Check rule.Name = "Rechnungen", "the first is the rule made (" & rule.Name & ")"
    Check rule.RouteAsCopy And rule.Enabled, "it routes a copy and is enabled"
    Set conditions = rule.Conditions
    Check conditions.Count = 3, "with three conditions (" & conditions.Count & ")"
    Set c = conditions.Item(0)
    Check c.Object = kSubject And c.Comparision = KnItemIsEqual And c.Value = "Rechnung", _
        "the subject is ""Rechnung"" (" & c.Value & ")"
    Set c = conditions.Item(1)
    Check c.Object = kFrom And c.Operator = KnFilterAnd And c.Value = "buchhaltung@example.org", _
        "AND the sender is the accounts department (" & c.Value & ")"
    Set c = conditions.Item(2)
    Check c.Object = kRating And c.Comparision = KnItemIsGreater And c.Operator = KnFilterOr And c.Value = 3, _
        "OR the rating is above 3 (" & c.Value & ")"
    Dim n : n = 0
    For Each c In conditions
        n = n + 1
    Next
    Check n = 3, "For Each walks the conditions (" & n & ")"
    destinations = rule.Destinations
    Check UBound(destinations) = 1, "two destinations (" & UBound(destinations) & ")"
    Check destinations(0).ID = userFolder & "\Ziel A" And destinations(1).ID = userFolder & "\Ziel B", _
        "the two folders in their order"
    Check rules.Item(2).Name = "Privat", "the third rule is there too"
End Sub

Dim user, folder, targetA, targetB, rules, rule, conditions, c
Set user = account.GetSpecialArchive(100)
Set folder = user.CreateArchive("Regeln")
Set targetA = user.CreateArchive("Ziel A")
Set targetB = user.CreateArchive("Ziel B")

Set rules = folder.RoutingEntries
Check rules.Count = 0, "a new folder has no rules"

Set rule = rules.Add("Rechnungen")
Set conditions = rule.Conditions
Set c = conditions.Add
c.Object = kSubject
c.Comparision = KnItemIsEqual
c.Value = "Rechnung"
Set c = conditions.Add
c.Object = kFrom
c.Operator = KnFilterAnd
c.Value = "buchhaltung@example.org"
Set c = conditions.Add
c.Object = kRating
c.Comparision = KnItemIsGreater
c.Operator = KnFilterOr
c.Value = 3
rule.Destinations = Array(targetA, targetB)
rule.RouteAsCopy = True
rule.Commit
rules.Add("Werbung").Commit
rules.Add("Privat").Commit

Dim fso, rulesFile
Set fso = CreateObject("Scripting.FileSystemObject")
rulesFile = userFolder & "\Regeln\archive.urt"
Check fso.GetFile(rulesFile).Size = 3 * 725, "three rules in the file"
Check fso.GetFile(userFolder & "\Regeln\000.urt").Size = 2 * 355, "the first rule's destinations in a file of their own"

' The second process.
' Its output goes through a file: the script host of Wine hands out no output stream of a started program.
' The share's trailing backslash is doubled, or it would escape the closing quote.
Dim shell, outFile, output, line, code
Set shell = CreateObject("WScript.Shell")
outFile = fso.GetSpecialFolder(2) & "\" & fso.GetTempName
code = shell.Run("cmd /c cscript //nologo """ & WScript.ScriptFullName & """ """ & shareRoot & "\"" x read > """ & _
    outFile & """", 0, True)
Check code = 0, "the second process ended with 0 (" & code & ")"
output = ""
If fso.FileExists(outFile) Then
    output = fso.OpenTextFile(outFile).ReadAll
    fso.DeleteFile outFile
End If
For Each line In Split(output, vbCrLf)
    If line <> "" Then WScript.Echo line
Next
Check InStr(output, "# read back") > 0, "the second process read to its end"

' Deleting a rule frees its slot, and the next new rule takes it.
Set rules = folder.RoutingEntries
rules.Item(1).Delete
rules.Item(1).Commit
Set rules = folder.RoutingEntries
Check rules.Count = 2, "two rules are left (" & rules.Count & ")"
rules.Add("Neu").Commit
Check fso.GetFile(rulesFile).Size = 3 * 725, "the new rule took the freed slot: the file did not grow"
Set rules = folder.RoutingEntries
Check rules.Count = 3 And rules.Item(1).Name = "Neu", "the new rule is the second in the file (" & rules.Item(1).Name & ")"

On Error Resume Next
Set c = rules.Item(0).Conditions.Item(3)
Check Err.Number <> 0 And InStr(Err.Description, "Index out of range") > 0, _
    "a condition past the last one is an error (" & Err.Description & ")"
Err.Clear
On Error GoTo 0

WScript.Echo "# done"
