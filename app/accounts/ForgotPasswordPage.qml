import QtQuick
import Vellmoor.Shared
import Vellmoor.Accounts
import QtQuick.Controls

// The forgotten-password screen: first the e-mail address, then the code it was sent and the new
// password twice.
Page {
    id: page
    objectName: "ForgotPasswordPage"
    readonly property ForgotPasswordPageState pageState: ForgotPasswordPageState {
    }
    readonly property bool askingForCode: pageState.step === ForgotPasswordPageState.AskForCode
    background: Rectangle {
        color: Theme.background
    }

    Connections {
        function onStepChanged() {
            (page.askingForCode ? emailField : codeField).input.forceActiveFocus();
        }

        target: page.pageState
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        Column {
            width: Math.min(parent.width - 48, 520)
            x: (parent.width - width) / 2
            topPadding: 32
            bottomPadding: 32
            spacing: 16

            Label {
                text: "RESET PASSWORD"
                font.pixelSize: 32
                font.bold: true
                color: Theme.accent
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                objectName: "instructions"
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: Theme.text
                text: page.askingForCode ? "Enter the e-mail address you sign in with. We will send a six-digit code to it." : "A six-digit code goes to " + page.pageState.sentTo + " if an account uses that address. Enter it below and choose a new password."
            }

            // The first step.
            MyTextFormField {
                id: emailField
                objectName: "email"
                visible: page.askingForCode
                width: parent.width
                holder: page.pageState.email
                label: "Email Address"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onSubmitted: page.pageState.sendCode()
                Component.onCompleted: input.forceActiveFocus()
            }

            // The second step.
            MyTextFormField {
                id: codeField
                objectName: "code"
                visible: !page.askingForCode
                width: parent.width
                holder: page.pageState.code
                label: "Code from the e-mail"
                inputHints: Qt.ImhDigitsOnly
                onSubmitted: page.pageState.setNewPassword()
            }
            MyTextFormField {
                objectName: "password"
                visible: !page.askingForCode
                width: parent.width
                holder: page.pageState.password
                label: "New password"
                obscureText: true
                onSubmitted: page.pageState.setNewPassword()
            }
            MyTextFormField {
                objectName: "passwordAgain"
                visible: !page.askingForCode
                width: parent.width
                holder: page.pageState.passwordAgain
                label: "New password again"
                obscureText: true
                onSubmitted: page.pageState.setNewPassword()
            }

            BusyIndicator {
                objectName: "busy"
                visible: page.pageState.isLoading
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
            MyButton {
                objectName: "sendCodeButton"
                visible: page.askingForCode && !page.pageState.isLoading
                width: parent.width
                text: "Send code"
                onClicked: page.pageState.sendCode()
            }
            MyButton {
                objectName: "setPasswordButton"
                visible: !page.askingForCode && !page.pageState.isLoading
                width: parent.width
                text: "Set new password"
                onClicked: page.pageState.setNewPassword()
            }
            SpacerWithLine {
            }
            MyTextButton {
                objectName: "haveCode"
                visible: page.askingForCode
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "Asked for a code already?"
                linkText: "I have a code"
                enabled: !page.pageState.isLoading
                onLinkActivated: page.pageState.haveCode()
            }
            MyTextButton {
                objectName: "resend"
                visible: !page.askingForCode
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "No code, or it has expired?"
                linkText: "Send a new code"
                enabled: !page.pageState.isLoading
                onLinkActivated: page.pageState.sendCode()
            }
            MyTextButton {
                objectName: "changeAddress"
                visible: !page.askingForCode
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "Not your address?"
                linkText: "Use another address"
                enabled: !page.pageState.isLoading
                onLinkActivated: page.pageState.changeAddress()
            }
            MyTextButton {
                objectName: "backToLogin"
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "Remembered your password?"
                linkText: "Login"
                enabled: !page.pageState.isLoading
                onLinkActivated: Navigator.pop()
            }
        }
    }
}
