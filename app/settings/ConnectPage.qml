import QtQuick
import Vellmoor.Shared
import Vellmoor.Settings
import QtQuick.Controls

// "Connect to your parish": the code from the parish office, or a hosted project's address and key.
Page {
    id: page
    objectName: "ConnectPage"
    readonly property ConnectPageState pageState: ConnectPageState {
    }
    readonly property bool replacesServer: ServerSettings.source === ServerSettings.Saved || ServerSettings.source === ServerSettings.BuiltIn
    title: "Connect to your parish"
    background: Rectangle {
        color: Theme.background
    }
    header: AppBar {
        title: page.title
        canGoBack: page.StackView.index > 0
        onBackRequested: Navigator.pop()
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        Column {
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            topPadding: 32
            bottomPadding: 32
            spacing: 16

            Image {
                source: "qrc:/Vellmoor/assets/background.jpg"
                width: Math.min(parent.width, 320)
                height: width * sourceSize.height / Math.max(1, sourceSize.width)
                fillMode: Image.PreserveAspectFit
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                objectName: "connectIntro"
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 16
                text: page.pageState.manualEntry ? "Enter the API address and the anon key of the parish's hosted project." : "Paste the connection code the parish office gave you."
            }
            Label {
                objectName: "replacesServer"
                visible: page.replacesServer
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.outline
                text: "You are connected to " + ServerSettings.url + ". Connecting to another server signs you out."
            }
            MyTextFormField {
                objectName: "code"
                visible: !page.pageState.manualEntry
                width: parent.width
                holder: page.pageState.code
                label: "Connection code"
                inputHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onSubmitted: page.pageState.connectToServer()
                Component.onCompleted: input.forceActiveFocus()
            }
            MyTextFormField {
                objectName: "serverUrl"
                visible: page.pageState.manualEntry
                width: parent.width
                holder: page.pageState.url
                label: "API address"
                inputHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onSubmitted: page.pageState.connectToServer()
            }
            MyTextFormField {
                objectName: "anonKey"
                visible: page.pageState.manualEntry
                width: parent.width
                holder: page.pageState.anonKey
                label: "Anon key"
                inputHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onSubmitted: page.pageState.connectToServer()
            }
            Label {
                objectName: "connectError"
                visible: text.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.error
                text: page.pageState.errorText
                Accessible.role: Accessible.AlertMessage
            }
            BusyIndicator {
                objectName: "busy"
                visible: page.pageState.isLoading
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
            MyButton {
                objectName: "connectButton"
                visible: !page.pageState.isLoading
                width: parent.width
                text: "Connect"
                onClicked: page.pageState.connectToServer()
            }
            SpacerWithLine {
            }
            MyTextButton {
                objectName: "manualEntry"
                anchors.horizontalCenter: parent.horizontalCenter
                enabled: !page.pageState.isLoading
                prompt: page.pageState.manualEntry ? "Have a connection code?" : "A hosted Supabase project?"
                linkText: page.pageState.manualEntry ? "Use a connection code" : "Enter address and key"
                onLinkActivated: page.pageState.manualEntry = !page.pageState.manualEntry
            }
        }
    }

    Component.onCompleted: {
        if (pageState.checksAtOnce)
            pageState.connectToServer();
    }
}
