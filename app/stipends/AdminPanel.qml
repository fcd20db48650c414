import QtQuick
import QtQuick.Controls
import Vellmoor.Shared
import Vellmoor.Stipends

// The administrator's hub: stipends, the church's funds and the members.
ContentPage {
    id: page

    readonly property AdminPanelState pageState: AdminPanelState {
    }

    objectName: "AdminPanel"
    title: "Admin Panel"
    endDrawer: ContentPage.WhenPermitted
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    component PanelButton: FlatButton {
        id: button
        required property string iconName
        implicitWidth: 340
        implicitHeight: 64
        topInset: 0
        bottomInset: 0
        padding: 0
        horizontalPadding: 0
        radius: 14
        // The label is a Label, which takes the button's font; the style's is capitalised.
        font.capitalization: Font.MixedCase
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 14
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.iconName
                    size: 28
                    color: button.labelColor
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    color: button.labelColor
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
        PanelButton {
            objectName: "membersButton"
            text: "Members"
            iconName: "person"
            onClicked: page.pageState.openMembers()
        }
    }
}
