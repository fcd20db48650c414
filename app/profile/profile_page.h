#pragma once
// The profile screen: the member's own name, address, gender and avatar, loaded with the shared
// profile load and written back on "Update" and after each avatar upload; and the change of their
// password.

#include "screen_state.h"
#include "text_holder.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ProfilePageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *fullNameController READ fullNameController CONSTANT)
    Q_PROPERTY(TextHolder *address READ address CONSTANT)
    Q_PROPERTY(TextHolder *gender READ gender CONSTANT)
    Q_PROPERTY(TextHolder *currentPassword READ currentPassword CONSTANT)
    Q_PROPERTY(TextHolder *newPassword READ newPassword CONSTANT)
    Q_PROPERTY(TextHolder *newPasswordAgain READ newPasswordAgain CONSTANT)
public:
    explicit ProfilePageState(QObject *parent = nullptr);

    TextHolder *fullNameController() const { return profile()->fullNameController(); }
    TextHolder *address() const { return m_address; }
    TextHolder *gender() const { return m_gender; }
    TextHolder *currentPassword() const { return m_currentPassword; }
    TextHolder *newPassword() const { return m_newPassword; }
    TextHolder *newPasswordAgain() const { return m_newPasswordAgain; }

    // Each starts its work and returns at once.
    Q_INVOKABLE void open();                // getProfile
    Q_INVOKABLE void update();              // "Update": updateProfile; nothing while busy
    Q_INVOKABLE void onUpload(QString url); // the avatar control's new picture
    Q_INVOKABLE void changePassword();      // "Change password": changeOwnPassword; nothing while busy

    QCoro::Task<> getProfile();
    QCoro::Task<> updateProfile();
    QCoro::Task<> uploadAvatar(QString url);
    QCoro::Task<> changeOwnPassword(QString current, QString fresh, QString freshAgain);
    // Both writes of the screen: upserts `columns` into the signed-in user's row with the screen
    // busy. A database refusal shows its own text, any other failure `otherFailure`. True when
    // the row was written and the screen is still open; a closed screen shows nothing.
    QCoro::Task<bool> writeProfile(QCoro::Task<> write, QString otherFailure);

private:
    TextHolder *m_address;
    TextHolder *m_gender;
    TextHolder *m_currentPassword;
    TextHolder *m_newPassword;
    TextHolder *m_newPasswordAgain;
};
