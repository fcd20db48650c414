import QtQuick
import Vellmoor.Shared
import Vellmoor.Accounts
import QtQuick.Controls

// The sign-up screen.
Page {
    id: page
    objectName: "RegistrationPage"
    readonly property RegistrationPageState pageState: RegistrationPageState {
    }
    background: Rectangle {
        color: Theme.background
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
                text: "SIGNUP"
                font.pixelSize: 32
                font.bold: true
                color: Theme.accent
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Image {
                source: "qrc:/Vellmoor/assets/register.png"
                width: 200
                height: 200 * sourceSize.height / Math.max(1, sourceSize.width)
                fillMode: Image.PreserveAspectFit
                anchors.horizontalCenter: parent.horizontalCenter
            }
            MyTextFormField {
                objectName: "email"
                width: parent.width
                holder: page.pageState.email
                label: "Email Address"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onSubmitted: page.pageState.registerAccount()
                Component.onCompleted: input.forceActiveFocus()
            }
            MyTextFormField {
                objectName: "password"
                width: parent.width
                holder: page.pageState.password
                label: "Password"
                obscureText: true
                onSubmitted: page.pageState.registerAccount()
            }
            BusyIndicator {
                objectName: "busy"
                visible: page.pageState.isLoading
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
            MyButton {
                objectName: "registerButton"
                visible: !page.pageState.isLoading
                width: parent.width
                text: "Register"
                onClicked: page.pageState.registerAccount()
            }
            SpacerWithLine {
            }
            MyTextButton {
                objectName: "loginLink"
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "Do you already have an account?"
                linkText: "Login"
                enabled: !page.pageState.isLoading
                onLinkActivated: Navigator.pushNamed("/")
            }
        }
    }
}
