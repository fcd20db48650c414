#include "profile_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "navigator.h"
#include "parish_data.h"

#include <QPointer>

using namespace Qt::StringLiterals;

ProfilePageState::ProfilePageState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpectedFullStop, parent),
      m_address(new TextHolder(TextHolder::required(u"Enter your Address"_s), this)),
      m_gender(new TextHolder(TextHolder::required(u"Select your Gender"_s), this)),
      m_currentPassword(new TextHolder(TextHolder::required(u"Enter your current password"_s), this)),
      m_newPassword(new TextHolder(TextHolder::required(u"Enter a new password"_s), this)),
      m_newPasswordAgain(new TextHolder(TextHolder::required(u"Enter the new password again"_s), this))
{
    profile()->fullNameController()->setValidator(TextHolder::required(u"Enter your Full Name"_s));
    profile()->readTextColumn(Column::address, m_address);
    profile()->readTextColumn(Column::gender, m_gender);
}

void ProfilePageState::open()
{
    getProfile();
}

void ProfilePageState::update()
{
    updateProfile();
}

void ProfilePageState::onUpload(QString url)
{
    uploadAvatar(url);
}

void ProfilePageState::changePassword()
{
    changeOwnPassword(m_currentPassword->text(), m_newPassword->text(), m_newPasswordAgain->text());
}

QCoro::Task<> ProfilePageState::getProfile()
{
    // The shared load, reading the address and gender too; it reports its own failures and keeps
    // the screen busy meanwhile.
    auto load = profile()->getProfile();
    co_await std::move(load);
}

QCoro::Task<> ProfilePageState::updateProfile()
{
    QPointer self(this);
    // One save at a time: Enter in a field while the screen is busy does nothing.
    if (isLoading())
        co_return;
    const QString fullName = fullNameController()->text().trimmed();
    const QString address = m_address->text().trimmed();
    const QString gender = m_gender->text().trimmed();
    // The trimmed texts are validated, so a name of spaces alone is refused rather than saved
    // as an empty name.
    bool valid = fullNameController()->validate(fullName);
    valid = m_address->validate(address) && valid;
    valid = m_gender->validate(gender) && valid;
    if (!valid)
        co_return;
    auto write =
        writeProfile(ParishData::saveOwnDetails(fullName, address, gender), kUnexpectedError + u"..."_s);
    const bool written = co_await std::move(write);
    if (self && written)
        showErrorSnackBar(u"Profile Updated..."_s);
}

QCoro::Task<> ProfilePageState::uploadAvatar(QString url)
{
    QPointer self(this);
    auto write = writeProfile(ParishData::saveOwnAvatarUrl(url), kUnexpectedError + u"."_s);
    const bool written = co_await std::move(write);
    if (!self || !written)
        co_return;
    // A fresh page loads the row again and so shows the new picture; this one is replaced.
    Navigator::instance()->replaceNamedFrom(this, u"/profile"_s);
    showErrorSnackBar(u"Profile Picture Updated!"_s);
}

QCoro::Task<> ProfilePageState::changeOwnPassword(QString current, QString fresh, QString freshAgain)
{
    QPointer self(this);
    if (isLoading() || !validateForm({m_currentPassword, m_newPassword, m_newPasswordAgain}))
        co_return;
    if (fresh != freshAgain) {
        showErrorSnackBar(u"The new passwords do not match."_s);
        co_return;
    }
    Work busy(this);
    try {
        // The current password goes with the new one for the server to check: no second session
        // is opened to find out whether it is right.
        QCoro::Task<QJsonObject> changed =
            client().auth().updateUser({.password = fresh, .currentPassword = current});
        co_await std::move(changed);
    } catch (const Supabase::AuthError &e) {
        // GoTrue words a wrong current password as a missing one; its code tells them apart.
        // Too short or unchanged: the server's own words, which name its rule.
        if (self)
            showErrorSnackBar(e.code() == u"current_password_invalid"_s ? u"Your current password is wrong."_s
                                                                        : e.message());
        co_return;
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(kUnexpectedError);
        co_return;
    }
    if (!self)
        co_return;
    for (TextHolder *field : {m_currentPassword, m_newPassword, m_newPasswordAgain})
        field->setText({});
    showErrorSnackBar(u"Your password has been changed."_s);
}

QCoro::Task<bool> ProfilePageState::writeProfile(QCoro::Task<> write, QString otherFailure)
{
    QPointer self(this);
    Work busy(this);
    bool written = false;
    try {
        // A write once sent is never aborted, so it is not tied to this screen.
        co_await std::move(write);
        written = true;
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(e.message());
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(otherFailure);
    }
    co_return self &&written;
}
