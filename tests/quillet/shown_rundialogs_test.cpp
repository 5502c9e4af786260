// Pictures of the dialogs of a run in both languages: the summary, the change confirmations with
// their details, and the conflicts in both layouts. Taken only when QUILLET_SCREENSHOT_DIR is set.
#include "afx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "changedlgs.h"
#include "conflictdlgs.h"
#include "detailsdlgs.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "rundialog_helpers.h"
#include "statisticsdlg.h"
#include "window_picture.h"

using namespace testsupport;

namespace {

class RunDialogScreenshots : public DialogTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Shows the dialog, waits for it to be drawn, saves its picture and cancels it.
    void Picture(CDialog& dialog, const std::string& file)
    {
        DialogDriver driver;
        driver.Then(Pause()).Then([&] {
            HWND d = DialogDriver::TopDialog();
            if (!d) return false;
            SaveWindowPicture(d, file);
            DialogDriver::PressCancel(d);
            return true;
        });
        dialog.DoModal();
    }
};

TEST_P(RunDialogScreenshots, OfEveryDialogOfARun)
{
    std::string folder = ScreenshotFolder();
    if (folder.empty()) GTEST_SKIP() << "QUILLET_SCREENSHOT_DIR is not set";
    const std::string language = GetParam();
    SetLanguage(language.c_str());
    auto name = [&](const char* what) { return folder + "\\" + what + "_" + language + ".bmp"; };

    {
        CStatisticsDlg summary;
        summary.m_statistics.Mail.ChangedOnServer = 2;
        summary.m_statistics.Mail.DeletedOnServer = 1;
        summary.m_statistics.Addresses.NewForDevice = 1;
        summary.m_statistics.Dates.ChangedOnDevice = 12345;
        Picture(summary, name("summary"));
    }

    CMailMessage mail;
    mail.SenderName = "Anna Berg";
    mail.SenderAddress = "anna@example.org";
    mail.Subject = "Agenda for Monday";
    mail.Body = "Hello,\r\nhere is the agenda.";
    mail.ArchiveType = 1;
    mail.Importance = 2;
    mail.Recipients = {MailRecipient("Bob", "bob@example.org", 1), MailRecipient("Cy", "cy@example.org", 2)};
    CSyncAddressRecord contact;
    contact.DisplayName = "Erika Mustermann";
    contact.FirstName = "Erika";
    contact.LastName = "Mustermann";
    contact.Company = "ACME";
    contact.City = "Berlin";
    contact.EMail = "erika@example.org";
    contact.NewMark = 1;
    CSyncTaskRecord task;
    task.Subject = "Write report";
    task.StartTime = Time(2026, 12, 1);
    task.DueTime = Time(2026, 12, 24);
    task.Importance = 1;
    task.Complete = 1;
    CSyncCalendarRecord appointment;
    appointment.Subject = "Planning";
    appointment.Location = "Room 2";
    appointment.StartTime = Time(2007, 3, 5, 9, 30);
    appointment.EndTime = Time(2007, 3, 5, 10, 0);
    appointment.ReminderSet = 1;
    appointment.ReminderLead = 15;

    auto fillChange = [&](CChangeDlg& dialog, void* record) {
        dialog.m_nServerChanged = 1;
        dialog.m_nServerNew = 2;
        dialog.m_nDeviceDeleted = 3;
        dialog.m_arrServerChanges.Add(record);
    };
    {
        CChangeMailDlg change("Mail/Inbox & more");
        fillChange(change, &mail);
        Picture(change, name("change_mail"));
        CChangeAddressesDlg addresses("Contacts");
        fillChange(addresses, &contact);
        Picture(addresses, name("change_addresses"));
        CChangeTasksDlg tasks("Tasks");
        tasks.m_nDeviceChanged = 1;
        Picture(tasks, name("change_tasks"));
        CChangeDatesDlg dates("Calendar");
        fillChange(dates, &appointment);
        Picture(dates, name("change_dates"));
    }
    {
        auto fillDetails = [](CDetailsDlg& dialog, void* record) {
            dialog.m_arrServerChanges.Add(record);
            dialog.m_arrDeviceChanges.Add(record);
            dialog.m_nServerCount = dialog.m_nDeviceCount = 1;
        };
        CDetailsMailDlg mails;
        fillDetails(mails, &mail);
        Picture(mails, name("details_mail"));
        CDetailsAdressesDlg addresses;
        fillDetails(addresses, &contact);
        Picture(addresses, name("details_addresses"));
        CDetailsTasksDlg tasks;
        tasks.m_arrDeviceChanges.Add(&task);
        tasks.m_nDeviceCount = 1;
        Picture(tasks, name("details_tasks"));
        CDetailsDatesDlg dates;
        dates.m_arrServerChanges.Add(&appointment);
        dates.m_nServerCount = 1;
        Picture(dates, name("details_dates"));
    }
    {
        CConflictMailDlg mails("Inbox");
        mails.m_serverItem = mail;
        mails.m_deviceItem = mail;
        mails.m_deviceItem.Subject = "Agenda (changed)";
        Picture(mails, name("conflict_mail"));
        CConflictAddressesDlg addresses("Contacts");
        addresses.m_serverItem = contact;
        addresses.m_deviceItem = contact;
        addresses.m_deviceItem.City = "Potsdam";
        Picture(addresses, name("conflict_addresses"));
        CConflictTasksDlg tasks("Tasks");
        tasks.m_serverItem = task;
        tasks.m_deviceItem.Deleted = 1;
        Picture(tasks, name("conflict_tasks_deleted_on_handheld"));
        CConflictDatesDlg dates("Calendar");
        dates.m_serverItem.Deleted = 1;
        dates.m_deviceItem = appointment;
        Picture(dates, name("conflict_dates_deleted_on_server"));
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, RunDialogScreenshots, ::testing::Values("GER", "ENG"));

} // namespace
