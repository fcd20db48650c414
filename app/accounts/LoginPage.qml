import QtQuick
import Vellmoor.Shared
import Vellmoor.Accounts
import QtQuick.Controls

// The sign-in screen.
Page {
    id: page
    objectName: "LoginPage"
    readonly property LoginPageState pageState: LoginPageState {
    }
    background: Rectangle {
        color: Theme.background
    }
    Component.onCompleted: pageState.open()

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
                text: "LOGIN"
                font.pixelSize: 32
                font.bold: true
                color: Theme.accent
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Image {
                source: "qrc:/Vellmoor/assets/background.jpg"
                width: parent.width
                height: width * sourceSize.height / Math.max(1, sourceSize.width)
                fillMode: Image.PreserveAspectFit
            }
            MyTextFormField {
                id: emailField
                objectName: "email"
                width: parent.width
                holder: page.pageState.email
                label: "Email Address"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onSubmitted: page.pageState.login()
                Component.onCompleted: input.forceActiveFocus()
            }
            MyTextFormField {
                objectName: "password"
                width: parent.width
                holder: page.pageState.password
                label: "Password"
                obscureText: true
                onSubmitted: page.pageState.login()
            }
            Label {
                objectName: "forgotPasswordLink"
                visible: page.pageState.recovery === LoginPageState.ByEmail
                anchors.right: parent.right
                text: "Forgot password?"
                color: Theme.accent
                font.pixelSize: 15
                font.bold: true
                font.underline: forgotArea.containsMouse || activeFocus
                activeFocusOnTab: true
                Keys.onReturnPressed: Navigator.pushNamed("/forgot-password")
                Keys.onSpacePressed: Navigator.pushNamed("/forgot-password")
                MouseArea {
                    id: forgotArea
                    anchors.fill: parent
                    anchors.margins: -6
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Navigator.pushNamed("/forgot-password")
                }
            }
            Label {
                objectName: "askParishOffice"
                visible: page.pageState.recovery === LoginPageState.ByParishOffice
                width: parent.width
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                text: "Ask your parish office to reset your password."
                color: Theme.outline
                font.pixelSize: 14
            }
            BusyIndicator {
                objectName: "busy"
                visible: page.pageState.isLoading
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
            MyButton {
                objectName: "loginButton"
                visible: !page.pageState.isLoading
                width: parent.width
                text: "Login"
                onClicked: page.pageState.login()
            }
            SpacerWithLine {
            }
            MyTextButton {
                objectName: "signUpLink"
                anchors.horizontalCenter: parent.horizontalCenter
                prompt: "Don't have an account?"
                linkText: "Sign Up"
                onLinkActivated: Navigator.clearAndOpenNamed("/registration")
            }
        }
    }
}
