import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Vellmoor.Shared

// The one picture control behind AvatarWidget, PostPicWidget and InventoryPicWidget: the current
// picture (or the kind's placeholder) with the add button at its corner; while a chosen file
// uploads, a spinner in place of both, so a second upload cannot start. It keeps no URL of its
// own: `upload` hands the new one to the owning screen, which passes it back as `imageUrl`.
Item {
    id: control

    property string imageUrl
    property alias kind: uploader.kind
    property bool circle: false
    property real radius: 0
    property color backgroundColor: Theme.background
    readonly property bool isLoading: uploader.isLoading

    signal upload(string url)

    implicitWidth: 150
    implicitHeight: 150

    PictureUpload {
        id: uploader

        onUploaded: url => control.upload(url)
        onPickRequested: {
            dialog.currentFolder = uploader.startFolder();
            dialog.open();
        }
    }

    FileDialog {
        id: dialog

        objectName: "pictureDialog"
        title: "Choose a picture"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)"]
        onAccepted: uploader.picked(selectedFile)
        onRejected: uploader.picked("")
    }

    BusyIndicator {
        objectName: "pictureBusy"
        anchors.centerIn: parent
        visible: uploader.isLoading
        running: visible
    }

    Item {
        anchors.fill: parent
        visible: !uploader.isLoading

        NetworkPicture {
            objectName: "pictureImage"
            anchors.fill: parent
            visible: control.imageUrl.length > 0
            address: control.imageUrl
            placeholderIcon: uploader.placeholderIcon
            circle: control.circle
            radius: control.radius
            cornerColor: control.backgroundColor
        }

        AppIcon {
            objectName: "picturePlaceholder"
            anchors.centerIn: parent
            visible: control.imageUrl.length === 0
            name: uploader.placeholderIcon
            size: Math.min(control.width, control.height)
            color: Theme.placeholderIcon
        }

        FlatButton {
            id: pick

            objectName: "pickPicture"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 1
            anchors.rightMargin: 1
            width: 30
            height: 30
            topInset: 0
            bottomInset: 0
            padding: 0
            horizontalPadding: 0
            radius: width / 2
            color: Theme.pickButton
            pressedColor: Theme.pickButtonPressed
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Choose a picture"
            onClicked: uploader.upload()

            contentItem: AppIcon {
                name: "add"
                size: 20
                color: Theme.onDark
            }
        }
    }
}
