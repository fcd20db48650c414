import QtQuick
import QtQuick.Controls
import Vellmoor.Shared
import Vellmoor.Stipends

// The member's own stipend: a greeting, the balance, and where to collect it.
ContentPage {
    id: page

    readonly property StipendsState pageState: StipendsState {
    }

    objectName: "Stipends"
    title: "Stipends"
    endDrawer: ContentPage.Always
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    BusyIndicator {
        objectName: "busy"
        anchors.centerIn: parent
        visible: page.profile.isLoading
        running: visible
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        visible: !page.profile.isLoading

        Column {
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            topPadding: 40
            bottomPadding: 40
            spacing: 14

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 160
                height: 160

                NetworkPicture {
                    objectName: "stipendAvatar"
                    anchors.fill: parent
                    visible: page.profile.userAvatarUrl.length > 0
                    address: page.profile.userAvatarUrl
                    placeholderIcon: "person"
                    circle: true
                }
                // No picture saved, or the profile could not be read.
                Rectangle {
                    objectName: "stipendAvatarPlaceholder"
                    anchors.fill: parent
                    visible: page.profile.userAvatarUrl.length === 0
                    radius: width / 2
                    color: Theme.placeholder
                    AppIcon {
                        anchors.centerIn: parent
                        name: "person"
                        size: 96
                        color: Theme.placeholderIcon
                    }
                }
            }

            Label {
                objectName: "greeting"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Good Day"
                font.pixelSize: 30
                font.bold: true
                color: Theme.text
            }
            Label {
                objectName: "stipendFullName"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: page.profile.fullNameController.text
                font.pixelSize: 20
                font.bold: true
                color: Theme.text
            }
            Label {
                objectName: "stipendBalance"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "You Currently have " + page.pageState.stipendController.text
                font.pixelSize: 20
                font.bold: true
                color: Theme.text
            }
            Label {
                objectName: "stipendNote"
                width: parent.width
                topPadding: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Note: Kindly proceed to the finance department for stipend withdrawal."
                font.pixelSize: 15
                font.italic: true
                color: Theme.text
            }
        }
    }
}
