// What the parts of the composer share inside one run: the run state, the step engine and the
// handlers of the steps.
#pragma once
#include "sendrec.h"
#include "formats/mimecompose/composer.h"

namespace knapi {

// The result of a step.
enum StepResult {
    kStepGo = 0,
    kStepSkipped = 1,
    kStepAbort = 2,
    kStepSpecial = 3,
};

// What the run opened itself and closes at its end.
enum ComposerOpened {
    kOpenedEntryProperties = 1,
    kOpenedBodyFile = 2,
    kOpenedDestFile = 4,
    kOpenedDestProperties = 8,
    kOpenedDirectory = 32,
    kOpenedDataFile = 64,
};

// Notes flags of the run.
enum ComposerNotes {
    kNotesPending = 1,
    kNotesActive = 2,
    kNotesDone = 4,
};

const int kComposerFlushPiece = 1400;

struct ComposerRunState {
    MimeComposerContext* context;
    StrCache stepText;
    StrCache secondText;        // header lines are assembled here
    StrCache* current;          // the text the next Emit writes
    StrCache pending;           // output not yet flushed
    int addressPosition;        // read position through the To and Cc values
    StrCache outputTail;        // the last 4 bytes emitted
    bool hasRecord;             // the context came with a message record
    SendRec spareRecord;
    AttachmentCoding codings;   // the run's own extension rows
    StrCache entryPath;
    StrCache htmlCarry;         // HTML held back between pieces for the META rewrite
    int metaCount;
    int notesFlags;
    bool htmlExhausted;
    bool notesStarted;          // the notes attachment's header was given
    bool addressFromEntry;      // the built-in handler gave the last address of a list
    int storedMailCoding;       // 7bit or 8bit: how the current stored mail goes as it stands
    int errors;                 // ComposerError bits: the run's result
    int opened;                 // ComposerOpened bits
};

inline SendRec* RunRecord(ComposerRunState* run)
{
    return run->context->record ? run->context->record : &run->spareRecord;
}

// The step engine.
int AskStep(ComposerRunState* run, int step);
int EmitStep(ComposerRunState* run, int step);
int OfferStep(ComposerRunState* run, int step);
int NonEmptyStep(ComposerRunState* run, int step);
// Sets the current text to the text and emits it.
int EmitText(ComposerRunState* run, int step, const char* text, int length = -1);

// The destination and its writer.
bool OpenComposerDest(ComposerRunState* run);
int ComposerWriter(ComposerRunState* run, int step);
void CloseComposerDest(ComposerRunState* run);

// The built-in handlers, by step number; kStepSkipped for a step without one.
int RunComposerStep(ComposerRunState* run, int step);
int RunHeaderStep(ComposerRunState* run, int step);
int RunBodyStep(ComposerRunState* run, int step);

// The header sequence and its special forms of step.
bool ComposeHeader(ComposerRunState* run);
bool ComposeBody(ComposerRunState* run);
bool ComposeAttachments(ComposerRunState* run);
int SendMimeFile(ComposerRunState* run, int step);

// The S/MIME steps: the signed and enveloped types of step 29, the signer of step 34, the texts of
// 35, 36, 37, 72 and 75, and step 73 (sign or encrypt); -1 for the steps that S/MIME leaves as they are.
int RunSmimeStep(ComposerRunState* run, int step);
bool SmimeSigning(const ComposerRunState* run);     // signing, not in the second pass of an encryption
bool SmimeSecondPass(const ComposerRunState* run);  // the header pass of an encrypted message
// Step 37 of a signed message: the signed entity's own type (a nested level for a multipart).
void SignedEntityType(ComposerRunState* run);

// Helpers shared by the steps.
int32_t LocalToUtc(int32_t localSeconds);
int32_t UtcNow();
// The coding's name in "Content-Transfer-Encoding".
const char* CodingName(int coding);
// Boundary text of the current level, then the level changed by change.
const char* Boundary(ComposerRunState* run, int change, bool delimiter);
// Opens the entry's ".001" for reading when it is not open and goes to its start.
void OpenBodyFile(ComposerRunState* run);
// Encodes a header text (UTF-8 or OEM by the mode) for the header charset from the column on.
void EncodeHeaderWords(ComposerRunState* run, const char* text, StrCache* output, int* column);
// The second boundary number from wanted on whose delimiters occur in none of the parts that go as
// they stand (a 7bit or 8bit part carries its bytes unchanged).
uint32_t FreeBoundaryNumber(ComposerRunState* run, uint32_t number1, uint32_t wanted);

} // namespace knapi
