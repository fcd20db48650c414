import QtQuick
import Vellmoor
import QtQuick.Controls
import QtQuick.Controls.Material

// The announcements screen.
ContentPage {
    id: page
    objectName: "HomePage"
    readonly property HomePageState pageState: HomePageState {
    }
    title: "Announcements"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    RoundButton {
        objectName: "addPost"
        visible: page.profile.permissionGranted
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        Accessible.name: qsTr("New announcement")
        Material.background: Theme.accent
        contentItem: AppIcon {
            name: "add"
            color: "white"
        }
        onClicked: Navigator.push("PostPage")
    }

    Component.onCompleted: pageState.open()
}
