// The face windows: the picker on the built-in faces (first and second page), on a group of
// the user's own faces and on a group without faces; the add dialog for one file and for
// several; the face manager on its built-in page and on a group; the modify and move
// dialogs. Each skinned window in every skin.
#include "tools/gallery/Gallery.h"

#include "core/common/MyUtils.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/faces/AddFaceFrm.h"
#include "ui/windows/faces/CustomFacesManagerFrm.h"
#include "ui/windows/faces/SelFaceFrm.h"
#include "ui/windows/faces/logic/FaceStore.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

using namespace talvane;
using namespace talvane::windows;

namespace {

// The built-in faces of the program folder and a few faces of the user's own in a folder of
// its own, in two groups.
struct TGalleryFaces {
    // The folder must outlive the faces' use of it: members go in reverse order, so store is
    // destroyed first and QTemporaryDir then removes the folder with its pictures.
    QTemporaryDir dir;
    TInputConfig store;
    // Loads the settings, draws five pictures and passes them through a TFaceStorer into store,
    // then points the face windows' host at that store. A page therefore needs this object before
    // it builds a face window.
    TGalleryFaces()
    {
        settings::TSettingsFolders folders;
        folders.ProgramFolder = ui::UIProgramFolder();
        // The closing slash matters, because subfolder names are simply appended to this path, as
        // MyFaces is below.
        folders.UserFolder = dir.path().toStdString() + "/";
        settings::TLoadReport report;
        store = settings::LoadInputConfig(folders, {}, {}, report);
        const std::string myFaces = folders.UserFolder + "MyFaces/";
        TFaceStorer storer(store, myFaces, {});
        const struct {
            const char* name;
            const char* shortCut;
            const char* group;
            QColor colour;
            int w, h;
        } own[] = { { "小猫", "mao", "动物", QColor("#f0a040"), 80, 80 }, { "小狗", "gou", "动物", QColor("#a07040"), 120, 90 },
            { "兔子", "", "动物", QColor("#e0e0f0"), 60, 70 }, { "加油", "jy", "", QColor("#40a0e0"), 100, 100 },
            { "晚安", "", "", QColor("#304080"), 40, 40 } };
        std::vector<std::unique_ptr<TFace>> faces;
        int n = 0;
        for (const auto& f : own) {
            QImage picture(f.w, f.h, QImage::Format_RGB32);
            // A new QImage holds uninitialised memory, so it is filled before the ellipse leaves
            // its corners uncovered.
            picture.fill(Qt::white);
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(f.colour);
            p.setPen(QPen(f.colour.darker(150), 3));
            // The inset of 4 leaves room for the outline, half of whose 3 pixel pen lies outside
            // the ellipse. A 40 by 40 picture gets an ellipse from 4 to 36.
            p.drawEllipse(QRectF(4, 4, f.w - 8, f.h - 8));
            p.setPen(QPen(Qt::black, 3));
            p.drawText(QRectF(0, 0, f.w, f.h), Qt::AlignCenter, QString::fromUtf8(f.name));
            // The painter has to let go of the picture before it is saved, and before the picture
            // goes out of scope.
            p.end();
            // The running number keeps the file names apart: own0.png to own4.png.
            const QString file = dir.path() + QStringLiteral("/own%1.png").arg(n++);
            picture.save(file);
            faces.push_back(storer.MakeFace(file.toStdString(), f.shortCut, f.group, f.name));
        }
        TFaceStoreCounts counts;
        // The result can hold null entries, which are skipped. The group is listed once per stored
        // face, so 动物 can be passed up to three times and the empty group twice.
        for (TFace* f : storer.StoreFaces(std::move(faces), counts))
            if (f)
                ListFaceGroup(store, f->Category, {});
        store.FaceCategories.push_back("收藏");   // a group without faces
        FaceWindowsHost() = {};
        // Hands out the address of a member through this, so the object must stay where it is
        // until the destructor clears the host.
        FaceWindowsHost().Store = [this] { return &store; };
        // Captures a copy, since myFaces is a local of the constructor and the function is called
        // after it has returned.
        FaceWindowsHost().MyFacesFolder = [myFaces] { return myFaces; };
    }
    // Closes the windows while the store and folder still exist, and only then drops the host
    // functions that refer to them. The look provider set by UseFacesSkin goes last.
    ~TGalleryFaces()
    {
        CloseFaceWindows();
        FaceWindowsHost() = {};
        ui::SetMainFormLookProvider({});
    }
};

// Replaces the look provider, so it is called before the windows of that skin are built. The name
// is captured by value because the provider outlives the call; "Vista" becomes "VistaMainForm".
void UseFacesSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

} // namespace

TALVANE_GALLERY_PAGE(TSelFaceForm)
{
    TGalleryFaces faces;
    UseFacesSkin(QStringLiteral("Vista"));
    // Declared after faces, so the picker is destroyed first, while the store it shows is still
    // there.
    TSelFaceForm picker;
    picker.show();
    gallery::PumpFor(50);
    picker.HoverCell(14);
    gallery.SaveWindow(picker, QStringLiteral("TSelFaceForm-builtin-page1-hot"));
    // Takes the highlight off again, so that the second page is shot without a hot cell.
    picker.HoverCell(-1);
    picker.Paging().Next();
    picker.RenderPage();
    gallery.SaveWindow(picker, QStringLiteral("TSelFaceForm-builtin-page2"));
    // Starts at 1 because tab 0, the built-in faces, has been shot above. The tab count comes from
    // the window, so a further group gets its own picture.
    for (int tab = 1; tab < picker.TabSetGroup->count(); ++tab) {
        picker.TabSetGroup->setCurrentIndex(tab);
        picker.HoverCell(tab == 1 ? 1 : -1);
        gallery.SaveWindow(picker, QStringLiteral("TSelFaceForm-tab%1").arg(tab));
    }
}

TALVANE_GALLERY_PAGE(TAddFaceForm)
{
    TGalleryFaces faces;
    for (const QString& skin : gallery.Skins()) {
        UseFacesSkin(skin);
        auto* one = new TAddFaceForm();
        // The default group is in place before FillGroups runs; keep this order.
        one->DefaultCategory = "动物";
        one->FillGroups();
        one->ChooseFiles({ "/home/user/图片/开心的小熊猫.gif" });
        one->SetPreviewActive(true);
        gallery.SaveWindow(*one, QStringLiteral("TAddFaceForm-%1-one").arg(skin));
        delete one;
        auto* several = new TAddFaceForm();
        several->ChooseFiles({ "/a/1.jpg", "/a/2.jpg", "/a/3.gif" });
        several->SetPreviewActive(true);
        gallery.SaveWindow(*several, QStringLiteral("TAddFaceForm-%1-several").arg(skin));
        delete several;
        auto* empty = new TAddFaceForm();
        empty->SetPreviewActive(true);
        gallery.SaveWindow(*empty, QStringLiteral("TAddFaceForm-%1-empty").arg(skin));
        delete empty;
    }
}

TALVANE_GALLERY_PAGE(TCustomFacesManagerForm)
{
    TGalleryFaces faces;
    for (const QString& skin : gallery.Skins()) {
        UseFacesSkin(skin);
        auto* form = new TCustomFacesManagerForm();
        form->SetPreviewActive(true);
        // Row 1 is the second group row, counted from 0. Events are pumped afterwards so that the
        // selection has taken effect before the shot.
        form->lvMyFace->setCurrentItem(form->lvMyFace->topLevelItem(1));
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCustomFacesManagerForm-%1-group").arg(skin));
        // click() runs the button's handlers before it returns, so the page has been switched when
        // the next line selects a row.
        form->btDefaultFaces->click();
        form->lvSystemFace->setCurrentItem(form->lvSystemFace->topLevelItem(3));
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCustomFacesManagerForm-%1-builtin").arg(skin));
        form->btCustomFaces->click();
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCustomFacesManagerForm-%1-all").arg(skin));

        // The built-in faces come first in Faces, so the index SystemFaceCount is the first of the
        // user's own: with 90 built-in faces at 0 to 89, it is 90. The result is dereferenced, so
        // the constructor must have stored at least one face.
        auto* modify = new TModifyFaceForm(*faces.store.Faces.At(size_t(faces.store.SystemFaceCount)), nullptr);
        modify->SetPreviewActive(true);
        modify->edName->setText(QStringLiteral("可爱的小猫"));
        gallery.SaveWindow(*modify, QStringLiteral("TModifyFaceForm-%1-edited").arg(skin));
        delete modify;
        auto* move = new TMoveFaceForm("动物", nullptr);
        move->SetPreviewActive(true);
        gallery.SaveWindow(*move, QStringLiteral("TMoveFaceForm-%1-group").arg(skin));
        delete move;
        delete form;
    }
}
