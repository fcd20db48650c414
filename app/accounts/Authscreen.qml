import QtQuick
import Vellmoor.Shared
import Vellmoor.Accounts
import QtQuick.Controls
import QtQuick.Layouts

// The start screen: a welcome, and the way to sign in or to make an account.
Page {
    id: page
    objectName: "Authscreen"
    background: Rectangle {
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 8

        Label {
            text: "Authentication"
            font.pixelSize: 35
            font.bold: true
            color: Theme.accent
            Layout.alignment: Qt.AlignHCenter
        }
        Repeater {
            model: ["Welcome to the Vellmoor Parish App.", "Please authenticate to securely access your information.", "If you don't have an account yet, click 'SIGNUP'.", "Click 'LOGIN' to enter your login credentials below."]
            Label {
                required property string modelData
                text: modelData
                font.pixelSize: 14
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
            }
        }
        Image {
            objectName: "startupPicture"
            source: "qrc:/Vellmoor/assets/startup.jpg"
            fillMode: Image.Stretch
            asynchronous: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
        }
        Sbutton {
            objectName: "loginStart"
            text: "LOGIN"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: page.width * 0.9
            onPressed: Navigator.push("LoginPage")
        }
        Sbutton {
            objectName: "signupStart"
            text: "SIGNUP"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: page.width * 0.9
            onPressed: Navigator.push("RegistrationPage")
        }
    }
}
