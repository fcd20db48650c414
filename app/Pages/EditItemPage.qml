import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "EditItemPage"
    title: "Edit Item"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never
}
