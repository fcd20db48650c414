import QtQuick
import QtQuick.Controls
import Vellmoor.Shared
import Vellmoor.Donations

// How to give to the parish: its QR code, with thanks. Nothing here reacts to a tap.
ContentPage {
    id: page

    readonly property DonatePageState pageState: DonatePageState {
    }

    objectName: "DonatePage"
    title: "Donate"
    endDrawer: ContentPage.Never
    barColor: Theme.donateBar
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    component MessageBox: Rectangle {
        id: box
        property alias text: label.text
        property alias bold: label.font.bold
        width: parent.width - 32
        x: 16
        height: label.implicitHeight + 40
        radius: 12
        color: Theme.donateBox
        border.color: Theme.donateBoxBorder
        Label {
            id: label
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 18
            color: Theme.donateBoxText
        }
    }

    Flickable {
        id: body
        objectName: "donateBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
        }

        Column {
            id: column
            width: body.width
            bottomPadding: 24
            spacing: 16

            Rectangle {
                objectName: "donateHeader"
                width: parent.width
                height: header.implicitHeight + 48
                color: Theme.donateBar

                Column {
                    id: header
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 12

                    Label {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Support Us"
                        font.pixelSize: 30
                        font.bold: true
                        color: Theme.onDark
                    }
                    Label {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Your Support Fuels Our Mission"
                        font.pixelSize: 18
                        color: Theme.onDark
                    }
                    Image {
                        objectName: "donationQr"
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: 400
                        width: Math.min(parent.width, 400)
                        fillMode: Image.PreserveAspectFit
                        source: page.pageState.qrSource
                    }
                    Label {
                        objectName: "scanText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Scan QR Code to Donate"
                        font.pixelSize: 18
                        font.bold: true
                        color: Theme.onDark
                    }
                }
            }

            Rectangle {
                objectName: "contributionBanner"
                width: parent.width - 32
                x: 16
                height: 64
                radius: 12
                color: Theme.donateBanner
                Row {
                    anchors.centerIn: parent
                    spacing: 12
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "volunteer_activism"
                        size: 30
                        color: Theme.onDark
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Your Contribution Matters!"
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.onDark
                    }
                }
            }

            MessageBox {
                objectName: "thanksBox"
                text: "Thank you for supporting our cause!"
                bold: true
            }
            MessageBox {
                objectName: "appreciationBox"
                text: "We greatly appreciate your generosity!"
            }
        }
    }
}
