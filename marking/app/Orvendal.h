// The program entry of Orvendal: the single-instance guard, the logging configuration, the forms
// created in their fixed order, each followed by its part of the start-up (CreateForms), the event
// loop and the end.
#pragma once

class QApplication;
class TfrmPreviewBitmap;
class TfrmTestMotion;
class TfrmVovorUVU;

// The engine's forms that other forms show (made by CreateForms).
extern TfrmTestMotion* frmTestMotion;
extern TfrmVovorUVU* frmVovorUVU;
extern TfrmPreviewBitmap* frmPreviewBitmap;

// What the settings dialog reaches of the main form, when there is one: its pulse groups follow
// the laser source; hidden, it wants no laser read-back.
void ShowMainLaserGroups();
bool MainWindowHidden();

// Replaces the engine's message and question hooks by dialogs.
void InstallDialogHooks();

// Creates the forms in order, each followed by its start-up: the main form (store, switches, camera,
// queue application, database), the settings dialog (settings, laser source, LED light), the font
// metrics, the laser console (TLaser, the controller), the small forms and the engine's forms.
// False when a step asked for the end of the program (no controller).
bool CreateForms();
// Destroys them in the reverse order and saves what their destruction saves.
void DestroyForms();

// Runs the program: returns the exit code. The event loop runs only when start-up succeeded.
int OrvendalMain(QApplication& app);

// Set just before the event loop starts (tests).
extern bool EventLoopEntered;
