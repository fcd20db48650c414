import QtQuick
import Vellmoor.Shared
import Vellmoor.Settings
import QtQuick.Controls
import QtQuick.Layouts

// The settings screen: the server this app is connected to, and changing it.
ContentPage {
    id: page
    objectName: "SettingsPage"
    readonly property SettingsPageState pageState: SettingsPageState {
    }
    title: "Settings"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    ColumnLayout {
        width: Math.min(parent.width - 48, 640)
        x: (parent.width - width) / 2
        y: 32
        spacing: 12

        Label {
            text: "Parish server"
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            objectName: "serverUrl"
            text: ServerSettings.url
            font.pixelSize: 16
            wrapMode: Text.WrapAnywhere
            Layout.fillWidth: true
        }
        Label {
            objectName: "serverTrust"
            color: Theme.outline
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            text: ServerSettings.pinned ? "Secured with the parish server's own certificate, as the connection code gave it." : ServerSettings.url.startsWith("https:") ? "Secured with a certificate your computer trusts." : "Not encrypted: use this only on this computer or a network you trust."
        }
        Label {
            objectName: "serverFromEnvironment"
            visible: page.pageState.serverFromEnvironment
            color: Theme.outline
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            text: "Set by the environment variable VELLMOOR_SUPABASE_URL, which overrides this setting."
        }
        MyButton {
            objectName: "changeServerButton"
            visible: !page.pageState.serverFromEnvironment
            text: "Change server"
            Layout.preferredWidth: 240
            Layout.topMargin: 12
            onClicked: confirmation.open()
        }
    }

    ConfirmDialog {
        id: confirmation
        objectName: "changeServerDialog"
        title: "Change server?"
        text: "Connecting to another server signs you out of this one."
        onAccepted: Navigator.pushNamed("/connect")
    }

    Component.onCompleted: pageState.open()
}
