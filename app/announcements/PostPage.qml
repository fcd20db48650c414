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

                // The outline holds the box that scrolls, inset by the field's padding, so a line
                // scrolled past is cut at the padding rather than drawn half on the outline.
                Item {
                    width: parent.width
                    height: captionBox.height + 2 * captionBox.y

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.IBeamCursor
                        onPressed: captionInput.forceActiveFocus()
                    }

                    Flickable {
                        id: captionBox
                        objectName: "captionBox"
                        x: 16
                        y: 16
                        width: parent.width - 2 * x
                        height: Math.min(captionInput.implicitHeight, 5 * captionInput.lineHeight)
                        contentWidth: width
                        contentHeight: captionInput.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {
                        }

                        // The line being typed stays in view, once the box has taken its new height.
                        function showCursor() {
                            const cursor = captionInput.cursorRectangle;
                            const top = cursor.y < contentY ? cursor.y : Math.max(contentY, cursor.y + cursor.height - height);
                            contentY = Math.max(0, Math.min(top, contentHeight - height));
                        }
                        // Qt 6.4 describes Qt.callLater to the QML tools as a property, not a method
                        // (fixed in later versions), hence the lint exceptions on its two calls.
                        onHeightChanged: Qt.callLater(showCursor) // qmllint disable type

                        TextArea {
                            id: captionInput
                            objectName: "captionInput"
                            readonly property real lineHeight: contentHeight / Math.max(1, lineCount)
                            width: captionBox.width
                            onCursorRectangleChanged: Qt.callLater(captionBox.showCursor) // qmllint disable type
                            text: captionField.holder.text
                            onTextChanged: captionField.holder.text = text
                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            padding: 0
                            topPadding: 0
                            bottomPadding: 0
                            font.pixelSize: 16
                            Material.accent: Theme.seed
                            Accessible.name: "Caption"
                            background: null
                        }
                    }
                    // The outline and the label on it, drawn over the box so they stay put as it scrolls.
                    FieldOutline {
                        id: captionOutline
                        anchors.fill: parent
                        focused: captionInput.activeFocus
                        hasError: captionField.hasError
                    }
                    Label {
                        id: captionLabel
                        readonly property bool raised: captionInput.activeFocus || captionInput.text.length > 0
                        x: 12
                        y: raised ? -height / 2 : (Math.min(parent.height, 56) - height) / 2
                        leftPadding: 4
                        rightPadding: 4
                        text: "Caption"
                        font.pixelSize: raised ? 12 : 16
                        color: raised ? captionOutline.stateColor : Theme.outline
                        background: Rectangle {
                            color: Theme.background
                            visible: captionLabel.raised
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
