// The stage functions of the converter, chosen per conversion by SelectConversionStages.
//
// Source side: the transfer decoder moves the raw input into the decoded text; the to-Unicode stage
// turns the decoded text into UTF-16 units. Destination side: the from-Unicode stage turns the units
// into bytes of the destination charset in the work text and runs the encoder, which shapes lines and
// applies the transfer coding into the coded text; the writer hands the coded text to the end.
//
// Byte-level code only: no Windows headers.
#pragma once
#include "formats/convert/converterstate.h"

namespace knapi {

// Source transfer decoders.
int DecodeNone(ConverterSide* side, bool last, int* errors);
int DecodeQuotedPrintableHeader(ConverterSide* side, bool last, int* errors);
int DecodeQuotedPrintableBody(ConverterSide* side, bool last, int* errors);
int DecodeBase64Stream(ConverterSide* side, bool last, int* errors);

// To-Unicode stages.
int UnicodeSourceStage(ConversionState* state, bool last, int* errors);
int PassThroughStage(ConversionState* state, bool last, int* errors);
int PassThroughDecodedStage(ConversionState* state, bool last, int* errors);
int OemDecodeStage(ConversionState* state, bool last, int* errors);
int EightBitDecodeStage(ConversionState* state, bool last, int* errors);
int Utf8DecodeStage(ConversionState* state, bool last, int* errors);
int CharsetDecodeStage(ConversionState* state, bool last, int* errors);

// From-Unicode stages.
int UnicodeDestStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int PassThroughOutStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int PassThroughEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int OemEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int EightBitEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int Utf8EncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);
int CharsetEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors);

// Destination encoders (lineencoders.cpp).
int PlainHeaderStage(ConverterSide* side, bool last, int* errors);
int PlainBodyStage(ConverterSide* side, bool last, int* errors);
int FoldHeaderStage(ConverterSide* side, bool last, int* errors);
int WrapBodyStage(ConverterSide* side, bool last, int* errors);
int QWordHeaderStage(ConverterSide* side, bool last, int* errors);
int BWordHeaderStage(ConverterSide* side, bool last, int* errors);
int Base64BodyStage(ConverterSide* side, bool last, int* errors);
int QuotedPrintableBodyStage(ConverterSide* side, bool last, int* errors);

// Picks the encoder for a destination by its transfer coding, header mode and line length, and sets
// kSideSplitsLines when the encoder needs the characters one at a time.
TransferStage SelectDestinationEncoder(ConverterSide* destination);

// Writers (lineencoders.cpp).
bool WriteOutput(ConverterSide* destination, bool last, int count, int* errors);
bool WriteOutputDotStuffed(ConverterSide* destination, bool last, int count, int* errors);
bool WriteOutputLineLimited(ConverterSide* destination, bool last, int count, int* errors);

// Helpers the encoders share with the composer.
int BeginEncodedWord(StrCache* text, int coding, const char* charsetName);
void EncodeSubtableSequence(int subtable, ConverterSide* side, StrCache* text, int coding);

} // namespace knapi
