// The dialogs of a run as the screen shows them, in both languages: the run window with each of
// its phase and status texts, the summary, the change confirmations with their details, and the
// conflicts in the normal and both one-sided layouts. Every text fits and shows, nothing lies over
// anything else, every button lies inside its window. The pictures stay in the screenshot folder.
#include "afx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "changedlgs.h"
#include "conflictdlgs.h"
#include "detailsdlgs.h"
#include "dialog_checks.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "resource.h"
#include "rundialog_helpers.h"
#include "rundialogs.h"
#include "statisticsdlg.h"
#include "uilanguage.h"

using namespace testsupport;

namespace {

// The run window as a run shows it, without the run: its layout, with the phase heading in bold.
class RunWindow : public CDialog
{
public:
    // The language is applied in the constructor, before DoModal creates the window from IDD_SYNC,
    // so the window must be constructed after the fixture's SetUp has set the language.
    RunWindow() : CDialog(IDD_SYNC, nullptr) { UseConfiguredLanguage(); }
    BOOL OnInitDialog() override
    {
        // The base OnInitDialog runs first so that the controls exist before MakeBoldRadios works
        // on IDC_SYNC_PHASE.
        CDialog::OnInitDialog();
        MakeBoldRadios(*this, IDC_SYNC_PHASE, m_bold, {IDC_SYNC_PHASE});
        return TRUE;
    }

private:
    // The bold font is a member rather than a local because the phase control keeps drawing with
    // it after OnInitDialog returns; it has to live as long as the window.
    CFont m_bold;
};

// Each test runs once per language code given at the instantiation, "GER" and "ENG", and gathers
// the problems of all its dialogs in m_problems so that one final check reports them together.
class RunDialogsShown : public DialogTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // The language is set after the base SetUp and before any test body constructs a dialog,
        // so every dialog in the test is built in that language.
        SetLanguage(GetParam());
    }
    // The picture is named from what and the language, e.g. "run_window" becomes "run_window_GER";
    // before is optional and receives the open dialog's handle.
    void LookAt(CDialog& dialog, const std::string& what, std::function<void(HWND)> before = nullptr)
    {
        // Whatever LookAtModal returns is appended, so an empty m_problems at the end means that
        // no dialog of the test reported anything.
        m_problems += LookAtModal(dialog, what + "_" + GetParam(), before);
    }
    // A conflict between two versions of an item, in the dialog of its kind.
    template <class Dialog, class Record>
    void LookAtConflict(const Record& server, const Record& device, const std::string& what)
    {
        // Every conflict dialog gets the same constructor argument, "Archive"; only the two
        // versions differ between cases.
        Dialog dialog("Archive");
        // Both versions are assigned before LookAt runs the dialog, since the dialog reads them
        // while it sets itself up.
        dialog.m_serverItem = server;
        dialog.m_deviceItem = device;
        LookAt(dialog, what);
    }

    // Text of all problems found so far in this test, one per line; the tests expect it to stay
    // empty.
    std::string m_problems;
};

// Records with every field the dialogs show, long enough to tell a cut text.
struct Records {
    CMailMessage mail;
    CSyncAddressRecord contact;
    CSyncTaskRecord task;
    CSyncCalendarRecord appointment;
    // Fields are filled with long, distinct values so that a clipped or missing text shows up in
    // the layout checks and in the pictures.
    Records()
    {
        mail.SenderName = "Anna Berg";
        mail.SenderAddress = "anna@example.org";
        mail.Subject = "Agenda for Monday";
        mail.Body = "Hello,\r\nhere is the agenda.";
        mail.ArchiveType = 1;
        mail.Importance = 2;
        mail.Recipients = {MailRecipient("Bob", "bob@example.org", 1), MailRecipient("Cy", "cy@example.org", 2)};
        contact.DisplayName = "Erika Mustermann";
        contact.FirstName = "Erika";
        contact.LastName = "Mustermann";
        contact.Company = "ACME";
        contact.City = "Berlin";
        contact.EMail = "erika@example.org";
        contact.Birthday = "24.12.1980";
        contact.NewMark = 1;
        task.Subject = "Write report";
        // Start and due dates are whole days; only the reminder carries a time, 9:00 on the day
        // before the due date.
        task.StartTime = Time(2026, 12, 1);
        task.DueTime = Time(2026, 12, 24);
        task.ReminderTime = Time(2026, 12, 23, 9, 0);
        task.ReminderSet = 1;
        task.Importance = 1;
        task.Complete = 1;
        appointment.Subject = "Planning";
        appointment.Location = "Room 2";
        // A half-hour appointment, 9:30 to 10:00 on the same day, with its reminder switched on.
        appointment.StartTime = Time(2007, 3, 5, 9, 30);
        appointment.EndTime = Time(2007, 3, 5, 10, 0);
        appointment.ReminderSet = 1;
        appointment.ReminderLead = 15;
    }
};

TEST_P(RunDialogsShown, TheRunWindowShowsEveryPhaseAndStatusTextWhole)
{
    // The texts the phases put into the window, numbers at their widest.
    const UINT headings[] = {IDS_CHECKING_DATABASE, IDS_COMPARING_MAIL, IDS_COMPARING_ADDR, IDS_COMPARING_TASK,
                             IDS_COMPARING_DATE,    IDS_COPY_MAIL,      IDS_COPY_ADDR,      IDS_COPY_TASK,
                             IDS_COPY_DATE};
    // Each item kind has a singular and a plural status text, and both are checked because they
    // can differ in length.
    const UINT statuses[] = {IDS_CONNECTING_DEVICE, IDS_DEVICE_CONNECTED,  IDS_READING_CHANGES,  IDS_PROCESSING_CHANGES,
                             IDS_CHECKED_MAIL_ONE,  IDS_CHECKED_MAIL_MANY, IDS_CHECKED_ADDR_ONE, IDS_CHECKED_ADDR_MANY,
                             IDS_CHECKED_TASK_ONE,  IDS_CHECKED_TASK_MANY, IDS_CHECKED_DATE_ONE, IDS_CHECKED_DATE_MANY,
                             IDS_SENT_MAIL_ONE,     IDS_SENT_MAIL_MANY,    IDS_SENT_ADDR_ONE,    IDS_SENT_ADDR_MANY,
                             IDS_SENT_TASK_ONE,     IDS_SENT_TASK_MANY,    IDS_SENT_DATE_ONE,    IDS_SENT_DATE_MANY};
    // Every "%s" in a loaded text becomes "123.456"; a text with no placeholder is checked as it
    // stands.
    auto widest = [](UINT id) {
        CString text = LoadUiString(id);
        text.Replace("%s", "123.456");
        return text;
    };
    RunWindow window;
    // The callback runs while the window is open. It sets each text in turn and checks the layout
    // right after, so a problem is tied to the text that caused it. The prefix tells the phase
    // line from the status line.
    LookAt(window, "run_window", [&](HWND dialog) {
        for (UINT heading : headings) {
            SetDlgItemTextA(dialog, IDC_SYNC_PHASE, widest(heading));
            for (const std::string& problem : LayoutProblems(dialog)) m_problems += "phase: " + problem + "\n";
        }
        for (UINT status : statuses) {
            SetDlgItemTextA(dialog, IDC_SYNC_STATUS, widest(status));
            for (const std::string& problem : LayoutProblems(dialog)) m_problems += "status: " + problem + "\n";
        }
        // The picture: the window while it waits for the handheld.
        SetDlgItemTextA(dialog, IDC_SYNC_PHASE, LoadUiString(IDS_CHECKING_DATABASE));
        SetDlgItemTextA(dialog, IDC_SYNC_STATUS, LoadUiString(IDS_CONNECTING_DEVICE));
        // MAKELPARAM puts the minimum 0 in the low word and the maximum 10 in the high word;
        // position 4 shows the bar four tenths full in the picture.
        SendDlgItemMessageA(dialog, IDC_SYNC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
        SendDlgItemMessageA(dialog, IDC_SYNC_PROGRESS, PBM_SETPOS, 4, 0);
    });
    // Problems from the text loop and from the picture both land in m_problems, so this single
    // check covers both.
    EXPECT_EQ("", m_problems);
}

TEST_P(RunDialogsShown, TheSummaryInEachOfItsThreeShapes)
{
    {
        CStatisticsDlg nothing;
        // Only this one count is set, to -1; everything else stays as CStatisticsDlg constructs
        // it.
        nothing.m_statistics.Mail.ChangedOnServer = -1;
        LookAt(nothing, "summary_no_changes");
    }
    {
        CStatisticsDlg one;
        one.m_statistics.Addresses.NewForDevice = 1;
        // A five-digit count tests that the widest number still fits its column.
        one.m_statistics.Dates.DeletedOnDevice = 12345;
        LookAt(one, "summary_handheld_side");
    }
    {
        CStatisticsDlg both;
        both.m_statistics.Mail.ChangedOnServer = 2;
        both.m_statistics.Mail.DeletedOnServer = 1;
        both.m_statistics.Mail.NewForServer = 3;
        both.m_statistics.Addresses.NewForDevice = 1;
        both.m_statistics.Tasks.DeletedOnDevice = 1;
        both.m_statistics.Dates.ChangedOnDevice = 12345;
        LookAt(both, "summary_both_sides");
    }
    EXPECT_EQ("", m_problems);
}

// The Records outlive every dialog in the blocks below, because the dialogs' arrays hold pointers
// to their members rather than copies.
TEST_P(RunDialogsShown, TheChangeConfirmationsOfEveryKind)
{
    Records r;
    {
        // The name carries a slash and an ampersand, so the picture shows how such characters come
        // out in the dialog.
        CChangeMailDlg mail("Mail/Inbox & more");
        mail.m_nServerChanged = 1;
        mail.m_nServerNew = 2;
        mail.m_nDeviceDeleted = 3;
        mail.m_arrServerChanges.Add(&r.mail);
        LookAt(mail, "change_mail_both_sides");
    }
    {
        CChangeAddressesDlg addresses("Contacts");
        addresses.m_nDeviceDeleted = 3;
        LookAt(addresses, "change_addresses_deletions_only");
    }
    {
        CChangeTasksDlg tasks("Tasks");
        tasks.m_nDeviceChanged = 1;
        tasks.m_nDeviceNew = 1234;
        tasks.m_arrDeviceChanges.Add(&r.task);
        LookAt(tasks, "change_tasks_handheld_side");
    }
    {
        CChangeDatesDlg dates("Calendar");
        dates.m_nServerChanged = 2;
        dates.m_nServerDeleted = 1;
        dates.m_nServerNew = 1;
        dates.m_nDeviceChanged = 1;
        dates.m_nDeviceDeleted = 2;
        dates.m_nDeviceNew = 3;
        dates.m_arrServerChanges.Add(&r.appointment);
        // Every server and handheld count is non-zero, so each row of the dialog appears at once.
        LookAt(dates, "change_dates_every_row");
    }
    EXPECT_EQ("", m_problems);
}

TEST_P(RunDialogsShown, TheChangeDetailsOfEveryKind)
{
    Records r;
    {
        CDetailsMailDlg mails;
        mails.m_arrServerChanges.Add(&r.mail);
        mails.m_arrDeviceChanges.Add(&r.mail);
        // Each count is set to match the number of records added to its array.
        mails.m_nServerCount = mails.m_nDeviceCount = 1;
        LookAt(mails, "details_mail_both_lists");
    }
    {
        CDetailsAdressesDlg addresses;
        addresses.m_arrServerChanges.Add(&r.contact);
        addresses.m_arrDeviceChanges.Add(&r.contact);
        addresses.m_nServerCount = addresses.m_nDeviceCount = 1;
        LookAt(addresses, "details_addresses_both_lists");
    }
    {
        CDetailsTasksDlg tasks;
        // A copy whose NewMark is 0 is listed next to the original, so the list shows two entries
        // that differ only in that field.
        CSyncTaskRecord changed = r.task;
        changed.NewMark = 0;
        tasks.m_arrDeviceChanges.Add(&r.task);
        tasks.m_arrDeviceChanges.Add(&changed);
        tasks.m_nDeviceCount = 2;
        LookAt(tasks, "details_tasks_handheld_list");
    }
    {
        CDetailsDatesDlg dates;
        dates.m_arrServerChanges.Add(&r.appointment);
        dates.m_nServerCount = 1;
        LookAt(dates, "details_dates_server_list");
    }
    EXPECT_EQ("", m_problems);
}

TEST_P(RunDialogsShown, TheConflictsOfEveryKindInEveryLayout)
{
    Records r;
    // The other version of each item, changed in one field, or deleted.
    CMailMessage mail = r.mail, deletedMail;
    mail.Subject = "Agenda (changed)";
    deletedMail.Deleted = 1;
    CSyncAddressRecord contact = r.contact, deletedContact;
    contact.City = "Potsdam";
    deletedContact.Deleted = 1;
    CSyncTaskRecord task = r.task, deletedTask;
    task.Complete = 0;
    deletedTask.Deleted = 1;
    CSyncCalendarRecord appointment = r.appointment, deletedAppointment;
    appointment.Location = "Room 3";
    deletedAppointment.Deleted = 1;

    // These four calls show the normal layout, where both versions exist and differ in one field.
    LookAtConflict<CConflictMailDlg>(r.mail, mail, "conflict_mail");
    LookAtConflict<CConflictAddressesDlg>(r.contact, contact, "conflict_addresses");
    LookAtConflict<CConflictTasksDlg>(r.task, task, "conflict_tasks");
    LookAtConflict<CConflictDatesDlg>(r.appointment, appointment, "conflict_dates");
    // These four calls show the one-sided layouts. A deleted device version covers the handheld
    // side, and a deleted server version covers the server side; each side is covered by two
    // kinds.
    LookAtConflict<CConflictTasksDlg>(r.task, deletedTask, "conflict_tasks_deleted_on_handheld");
    LookAtConflict<CConflictDatesDlg>(deletedAppointment, r.appointment, "conflict_dates_deleted_on_server");
    LookAtConflict<CConflictAddressesDlg>(deletedContact, r.contact, "conflict_addresses_deleted_on_server");
    LookAtConflict<CConflictMailDlg>(r.mail, deletedMail, "conflict_mail_deleted_on_handheld");
    EXPECT_EQ("", m_problems);
}

// Each test of the suite runs twice, and the language code becomes the suffix of its picture
// names.
INSTANTIATE_TEST_SUITE_P(BothLanguages, RunDialogsShown, ::testing::Values("GER", "ENG"));

} // namespace
