' needs: server
' A script client works on one folder: makes a sub-folder, renames it, sets its icon, display type and
' hidden flag, finds entries by file name and number with the values in variables, and deletes it.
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
Dim userFolder : userFolder = shareRoot & "ARCHIVE\user\00000001"

Dim app, account, user, folder, again
Set app = CreateObject("KNOBJAPILib.NorixAPI")
Set account = app.Logon("KNTEST", "alice", "geheim")
Set user = account.GetSpecialArchive(100)
Check user.ID = userFolder, "the user folder (" & user.ID & ")"

Set folder = user.CreateArchive("Skript")
Check folder.ID = userFolder & "\Skript", "CreateArchive makes the sub-folder (" & folder.ID & ")"
Check folder.DisplayName = "Skript", "with its display name (" & folder.DisplayName & ")"
Check folder.Parent.ID = user.ID, "whose parent is the archive that made it"
Check folder.ParentArchive.IsEqual(user), "ParentArchive names the same folder"
Check Not folder.IsRootArchive, "a sub-folder is no root"
Check folder.AccessRights = 255, "alice has every right in her folder (" & folder.AccessRights & ")"

folder.DisplayName = "Skript (umbenannt)"
folder.Icon = 6
folder.DisplayType = 7
folder.Save
Set again = account.ArchiveFromID(folder.ID)
Check again.DisplayName = "Skript (umbenannt)", "the new name is on the server (" & again.DisplayName & ")"
Check again.Icon = 6, "Save wrote the icon (" & again.Icon & ")"
Check again.DisplayType = 7, "and the display type (" & again.DisplayType & ")"
folder.Hidden = True
Set again = account.ArchiveFromID(folder.ID)
Check again.Hidden, "Hidden is written at once"

' Entries, found by values held in variables (the script passes them by reference).
Dim entry, number, kind, found, path
Set entry = folder.CreateArchiveEntry(3)
' The first entry of a new folder; a script cannot name the member "_ID".
number = 0
kind = 34
Set found = folder.ItemFromID(number, kind)
Check found.Type = 3, "ItemFromID by number and kind (" & found.Type & ")"
path = folder.ID & "\" & Right("0000000" & Hex(number), 8) & ".001"
Set found = folder.ItemFromID(path, kind)
Check found.Type = 3, "ItemFromID by the entry's file (" & path & ")"
Set found = folder.GetArchiveEntryByID(path)
Check Not found Is Nothing, "GetArchiveEntryByID by the entry's file"

On Error Resume Next
number = 4711
Set found = folder.ItemFromID(number, kind)
Check Err.Description = "Invalid position within ARCHIVE.DAT", "a position beyond the folder (" & Err.Description & ")"
Check Err.Source = "NorixSOBJAPI.Archive", "names the archive as source (" & Err.Source & ")"
Err.Clear
folder.Delete
Check Err.Number <> 0, "a folder with entries is not deleted without force"
Err.Clear
On Error GoTo 0

folder.Delete True
Dim exists
exists = account.ValidArchive(userFolder & "\Skript")
Check Not exists, "Delete(True) removes the folder"

account.Logoff
WScript.Echo "# done"
WScript.Quit failures
