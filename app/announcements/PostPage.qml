import QtQuick
import Vellmoor.Shared
import Vellmoor.Announcements
import QtQuick.Controls
import QtQuick.Controls.Material

// The new-announcement screen.
ContentPage {
    id: page
    objectName: "PostPage"
    readonly property PostPageState pageState: PostPageState {
    }
    title: "Create a Post"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never

    // While the post is written, the spinner stands in for the whole form.
    BusyIndicator {
        objectName: "postBusy"
        anchors.centerIn: parent
        visible: page.pageState.isLoading
        running: visible
    }

    ScrollView {
        anchors.fill: parent
        visible: !page.pageState.isLoading
        contentWidth: availableWidth

        Column {
            width: Math.min(parent.width - 48, 640)
            x: (parent.width - width) / 2
            topPadding: 24
            bottomPadding: 24
            spacing: 20

            PostPicWidget {
                objectName: "postPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 360)
                height: 240
                imageUrl: page.pageState.imageUrl
                onUpload: url => page.pageState.onUpload(url)
            }

            // The caption: an outlined field with its label inside, growing to five lines.
            Column {
                id: captionField
                objectName: "caption"
                width: parent.width
                spacing: 4
                readonly property TextHolder holder: page.pageState.caption
                readonly property bool hasError: holder.errorText.length > 0

                Item {
                    width: parent.width
                    height: captionBox.height

                    Flickable {
                        id: captionBox
                        width: parent.width
                        height: Math.min(captionInput.implicitHeight, captionInput.topPadding + captionInput.bottomPadding + 5 * captionInput.lineHeight)
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {
                        }

                        TextArea.flickable: TextArea {
                            id: captionInput
                            objectName: "captionInput"
                            readonly property real lineHeight: fontMetrics.height
                            text: captionField.holder.text
                            onTextChanged: captionField.holder.text = text
                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 16
                            bottomPadding: 16
                            font.pixelSize: 16
                            Material.accent: Theme.seed
                            Accessible.name: "Caption"
                            background: null
                            FontMetrics {
                                id: fontMetrics
                                font: captionInput.font
                            }
                        }
                    }
                    // The outline and the label on it, drawn over the box so they stay put as it scrolls.
                    FieldOutline {
                        id: captionOutline
                        anchors.fill: captionBox
                        focused: captionInput.activeFocus
                        hasError: captionField.hasError
                    }
                    Label {
                        readonly property bool raised: captionInput.activeFocus || captionInput.text.length > 0
                        x: 12
                        y: raised ? -height / 2 : (Math.min(captionBox.height, 56) - height) / 2
                        leftPadding: 4
                        rightPadding: 4
                        text: "Caption"
                        font.pixelSize: raised ? 12 : 16
                        color: raised ? captionOutline.stateColor : Theme.outline
                        background: Rectangle {
                            color: Theme.background
                            visible: parent.raised
                        }
                    }
                }
                Label {
                    objectName: "captionError"
                    visible: text.length > 0
                    text: captionField.holder.errorText
                    color: Theme.error
                    font.pixelSize: 12
                    leftPadding: 12
                }
            }

            MyButton {
                objectName: "postButton"
                width: parent.width
                text: "Post"
                onClicked: page.pageState.post()
            }
        }
    }

    Component.onCompleted: pageState.open()
}
