' The application object as a script client sees it: created by its ProgID, read through late
' binding, and a failing call's error source and description.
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

Dim app
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Check TypeName(app) = "IApplication", "the object describes itself as IApplication (" & TypeName(app) & ")"
Check app.VIntern = "217", "VIntern"
Check app.MajorVersion = 8, "MajorVersion"
Check app.MinorVersion = 5, "MinorVersion"
Check app.Description = "Norix API 8.50a 217", "Description"
Check app.Parent.VIntern = "217", "Parent is the application itself"
app.LoginOptions = 1

Dim versioned
Set versioned = CreateObject("KNOBJAPILib.NorixAPI.2")
Check versioned.MajorVersion = 8, "the versioned ProgID creates the same class"

Dim account
On Error Resume Next
Set account = app.Logon(42)
Check Err.Number = &H80004005, "Logon with a number as server fails with E_FAIL (" & Hex(Err.Number) & ")"
Check Err.Source = "NorixSOBJAPI.IApplication", "error source (" & Err.Source & ")"
Check Err.Description = "Norix: Bad Parameter", "error description (" & Err.Description & ")"
Err.Clear

' No transport library is installed beside the script host: the logon cannot start.
Set account = app.Logon("demo", "user", "secret")
Check Err.Number = &H80004005, "Logon without a transport library fails with E_FAIL (" & Hex(Err.Number) & ")"
Check Left(Err.Description, 7) = "Norix: ", "its description begins ""Norix: "" (" & Err.Description & ")"
Check IsEmpty(account), "no account is handed out"
Err.Clear

Dim missing
missing = app.NoSuchMember
Check Err.Number = 438, "an unknown member is refused by the type library (" & Err.Number & ")"
On Error GoTo 0

WScript.Echo "# done"
WScript.Quit failures
