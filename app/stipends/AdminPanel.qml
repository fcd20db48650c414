import QtQuick
import QtQuick.Controls
import Vellmoor.Shared
import Vellmoor.Stipends

// The administrator's hub: stipends and the church's funds.
ContentPage {
    id: page

    readonly property AdminPanelState pageState: AdminPanelState {
    }

    objectName: "AdminPanel"
    title: "Admin Panel"
    endDrawer: ContentPage.WhenPermitted
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    component PanelButton: AbstractButton {
        id: button
        required property string iconName
        implicitWidth: 340
        implicitHeight: 64
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: 14
            color: button.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.seed
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 14
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.iconName
                    size: 28
                    color: "white"
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    color: "white"
                    font.pixelSize: 18
                    font.bold: true
                }
            }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 24

        PanelButton {
            objectName: "usersStipendButton"
            text: "Users Stipend"
            iconName: "coin"
            onClicked: page.pageState.openUsersStipend()
        }
        PanelButton {
            objectName: "updateFundsButton"
            text: "Update Church Funds"
            iconName: "inventory"
            onClicked: page.pageState.openUpdateFunds()
        }
    }
}
