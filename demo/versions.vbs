' Creates the object library's application object by its ProgID and prints its version members.
Option Explicit
Dim app
Set app = CreateObject("KNOBJAPILib.NorixAPI")
WScript.Echo "Description:  " & app.Description
WScript.Echo "MajorVersion: " & app.MajorVersion
WScript.Echo "MinorVersion: " & app.MinorVersion
WScript.Echo "VIntern:      " & app.VIntern
