import QtQuick
import Vellmoor.Shared
import Vellmoor.Funds
import QtQuick.Controls

// The church funds screen: the total, read when the screen opens; administrators reach the admin
// panel from here.
ContentPage {
    id: page
    objectName: "FundsPage"
    readonly property FundsPageState pageState: FundsPageState {
    }
    title: "Church Funds"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    BusyIndicator {
        objectName: "fundsSpinner"
        anchors.centerIn: parent
        visible: page.pageState.isLoading
        running: visible
    }

    TotalFundsCard {
        objectName: "totalFundsCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        visible: !page.pageState.isLoading
        totalText: page.pageState.totalFundsText
    }

    FlatButton {
        id: adminButton
        objectName: "adminButton"
        visible: page.profile.isAdmin
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, 360)
        height: 56
        text: "ADMIN"
        font.pixelSize: 16
        font.bold: true
        radius: 28
        color: Theme.adminButton
        pressedColor: Theme.adminButtonPressed
        borderWidth: 0
        labelColor: Theme.onDark
        onClicked: Navigator.push("AdminPanel")
    }

    Component.onCompleted: pageState.open()
}
