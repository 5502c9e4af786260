"""The facts of the knapi32 type library: identifiers, kinds, slots, numbering rules, values and order."""

# Interfaces in library order: name, kind, IID, base, first and last vtable slot (None: no own slots),
# numbering rule of the own members, help string.
INTERFACES = [
    ('IApplication', 'dual', '2922CA18-433C-4283-8DEC-0F837F116FF2', 'IDispatch', (7, 14), ('from', 268435712), 'Norix API Object.'),
    ('Account', 'dual', '2E97D879-ACC5-49EC-A223-F2DDD2BEB47C', 'IDispatch', (7, 38), ('from', 268435712), 'Kerno Account'),
    ('User', 'dual', '2B4AA8A9-20D2-45CC-BE52-F9902055ED6F', 'IDispatch', (7, 14), ('listed',), 'Kerno User'),
    ('AddressItem', 'dual', '2BF6E0A8-F0B3-4A78-B298-474FA1A11FE2', 'IDispatch', (7, 76), ('listed',), 'AddressItem Object'),
    ('Attachments', 'dual', '27D2AB4A-A4D3-4C66-9277-F06C9175387B', 'IDispatch', (7, 18), ('from', 268435712), 'Attachments Collection'),
    ('Attachment', 'dual', '2929D294-0014-42B3-B55E-5B1E8F9A7A2A', 'IDispatch', (7, 27), ('listed',), 'Attachment Object'),
    ('MessageItem', 'dual', '2C429F23-8FF8-4A75-B9D4-F69E27D29622', 'IDispatch', (7, 16), ('listed',), 'Message Item Object'),
    ('Address', 'dual', '268C6021-5900-4159-879C-0EBE3143B070', 'IDispatch', (7, 24), ('listed',), 'Address Object'),
    ('Kctl', 'dual', '2CB44518-EA98-48C2-9B1E-86000A9DAE8A', 'IDispatch', (7, 8), ('none',), 'Kerno Client Side Transport Layer'),
    ('Archive', 'dual', '26FCB2F2-C20C-4297-8C93-79E4A6F3072D', 'IDispatch', (7, 47), ('from', 268435712), 'Archive Object'),
    ('AddressBook', 'dual', '29BB0002-397B-4517-885D-598082DD084D', 'IDispatch', (7, 13), ('from', 268435712), 'Addressbook Object'),
    ('AddressCategories', 'dual', '287D589D-B578-4990-A8BF-38250AF904BF', 'IDispatch', (7, 11), ('none',), 'AddressCategories Collection'),
    ('AddressCategory', 'dual', '2F32A768-7EA3-47FA-B214-25282D0DE4C0', 'IDispatch', (7, 10), ('from', 268435712), 'AddressCategory Object'),
    ('Archives', 'dual', '21F47F46-F917-4C8A-8879-5BB288162833', 'IDispatch', (7, 12), ('from', 268435712), 'Archives Collection'),
    ('MessageItems', 'dual', '2A2E9B58-B2F9-49DA-B302-DC0402376CEB', 'IDispatch', (7, 11), ('none',), 'Item Collection'),
    ('RoutingEntries', 'dual', '20536A20-8548-4B3F-B5C1-EB9E636D948D', 'IDispatch', (7, 12), ('from', 268435968), 'Routing Collection'),
    ('RoutingEntry', 'dual', '2DDBFD8C-0134-4B28-BEE1-B57848279F98', 'IDispatch', (7, 57), ('from', 268435712), 'RoutingEntry Object'),
    ('IFilterEntries', 'dual', 'E9B9AA43-B385-47BA-A37C-BFFC68A3C569', 'IDispatch', (7, 13), ('from', 268435968), 'IFilterEntries Collection'),
    ('IFilterEntry', 'dual, extensible', 'DE92D6F5-DA8C-482B-B7E0-7D2C047207FC', 'IDispatch', (7, 16), ('from', 268435968), 'IFilterEntry Interface'),
    ('IMessageItems2', 'dual', '4EA6E743-0F9A-4E97-85D9-8E2210BEC07D', 'IDispatch', (7, 11), ('none',), 'IMessageItems2 Collection'),
    ('IMessageItem2', 'dual, extensible', '79B7094D-D044-4C9D-A776-DD8A80C4E9C6', 'IDispatch', (7, 23), ('listed',), 'IMessageItem2 Interface'),
    ('IEntryDisplayCollection', 'dual', '945DCA9D-0CBE-4282-968B-C52C81937DBB', 'IDispatch', (7, 11), ('none',), 'IEntryDisplayCollection'),
    ('IEntryDisplay', 'dual, extensible', '2A9138ED-5AE2-4DAE-9F59-753D2A68DC70', 'IDispatch', (7, 29), ('slot', 1610743808, 7), 'IEntryDisplay Interface'),
    ('IFieldDefinitions', 'dual', 'DA5B790F-C1B0-40D0-86A2-8F545341EA1B', 'IDispatch', (7, 13), ('from', 268435712), 'FieldDefintions Collection'),
    ('IFieldDefinition', 'dual', '048838CF-691F-4758-905B-C83152F27637', 'IDispatch', (7, 12), ('from', 268435712), 'FieldDefinition Object'),
    ('ResourceContainer', 'dual', '2EB8BCC1-FA28-40CA-B87F-A4F72D3D6AA1', 'IDispatch', (7, 14), ('from', 268435712), 'ResourceContainer Object'),
    ('Coverpages', 'dual', '2FDBDB01-FDC1-46CE-AC31-797022876EA8', 'IDispatch', (7, 12), ('from', 524288), 'Coverpages Collection'),
    ('Coverpage', 'dual', '2B41E250-130B-47C3-95B3-9C18AFDBC03F', 'IDispatch', (7, 10), ('from', 268435712), 'Coverpage Object'),
    ('BroadcastLists', 'dual', '211FCF34-7D95-4593-8DAA-1C447B781110', 'IDispatch', (7, 12), ('from', 268435712), 'Broadcastlist Collection'),
    ('BroadcastList', 'dual', '21337F37-ABA2-45B2-BD4A-24C0C677F048', 'IDispatch', (7, 10), ('from', 268435712), 'BroadcastList Object'),
    ('FaxForms', 'dual', '27A863CF-E7F6-4D3E-9F44-41C4B01B9F48', 'IDispatch', (7, 12), ('from', 524288), 'Fax Forms Collection'),
    ('FaxForm', 'dual', '2C6D9240-96CA-4D79-899A-2373F0D0CD01', 'IDispatch', (7, 9), ('from', 268435712), 'Fax Formular Object'),
    ('Graphics', 'dual', '2F766138-7446-4C03-9DD8-58A459E08F29', 'IDispatch', (7, 9), ('from', 524288), 'Graphics Object'),
    ('Addresses', 'dual', '25F60396-803A-467D-9689-017F93AFFA6C', 'IDispatch', (7, 16), ('from', 268435712), 'Address Collection'),
    ('ISiteInformation', 'dual, extensible', 'B4AF5B31-C455-4C1E-A494-ED37699487FE', 'IDispatch', (7, 13), ('slot', 1610743808, 7), 'ISiteInformation Interface'),
    ('ITextBuffer', 'dual, extensible', '8585092E-53E9-4842-8D52-7DF125D0E8EE', 'IDispatch', (7, 9), ('slot', 1610743808, 7), 'ITextBuffer Interface'),
    ('ICryptObject', 'dual, extensible', '546AD5FE-E846-453D-996B-6BA136B854C0', 'IDispatch', (7, 17), ('slot', 1610743808, 7), 'ICryptObject Interface'),
    ('MailItem', 'dual', '20ACE97C-EE9A-4BF9-9D71-7503A4C799E8', 'IDispatch', (7, 41), ('listed',), 'E-Mail Object'),
    ('FormattedText', 'dual', '2F7DC2CD-552E-4FE1-BF35-E75F4593F455', 'IDispatch', (7, 19), ('listed',), 'FormattedText Object'),
    ('IXTextStream', 'custom', 'A2D83AA7-8991-4B2C-922E-10585FE07596', 'IStream', (14, 25), ('slot', 1610809344, 14), 'IXTextStream Interface'),
    ('IStream', 'custom', '0000000C-0000-0000-C000-000000000046', 'ISequentialStream', (5, 13), ('system',), None),
    ('ISequentialStream', 'custom', '0C733A30-2A1C-11CE-ADE5-00AA0044773D', 'IUnknown', (3, 4), ('system',), None),
    ('MessageOptions', 'dual', '28FA4F3C-7521-4190-8A96-E03A17746317', 'IDispatch', (7, 72), ('from', 268435712), 'MessageOptions Object'),
    ('FaxItem', 'dual', '20F310C8-AD57-4F8C-AE04-15233E09F95B', 'MessageItem', (17, 22), ('from', 268435712), 'Fax Item Object'),
    ('CalendarItem', 'dual', '2B3299CE-0215-424A-B1A1-F468D0B09B1B', 'MailItem', (42, 69), ('from', 268439552), 'Calendar Object'),
    ('RecurrencePattern', 'dual', '2120D32B-01CA-4D6C-97A6-83EAF2CBD1B6', 'IDispatch', (7, 33), ('from', 268435712), 'RecurrencePattern Object'),
    ('VoiceItem', 'dual', '21E0E933-4515-4B95-99A6-956077904132', 'MessageItem', (17, 20), ('from', 268435712), 'Voice Item Object'),
    ('LinkItem', 'dual', '2D659F58-349F-41AA-863B-87A49C6DC393', 'MessageItem', (17, 18), ('from', 268435712), 'Link Item Object'),
    ('Fields', 'dual', '2B059336-EE52-4273-B79A-6FC1AE82A896', 'IDispatch', (7, 13), ('from', 268435714), 'Fields Collection'),
    ('Field', 'dual', '2211A2D2-7250-474A-9DE2-6DE1D63D622A', 'IDispatch', (7, 11), ('from', 268435712), 'Field Object'),
    ('IUserFields', 'dual', '91613469-8870-4CF2-BFC1-1BFCC60D9C71', 'IDispatch', (7, 14), ('from', 268435712), 'User Defined Fields Collection'),
    ('AttachmentFilter', 'custom, hidden', 'EE69E6BD-EFD6-4D70-A083-2B96AB43BFD0', 'IUnknown', (3, 4), ('slot', 1610678272, 3), 'AttachmentFilter Interface'),
    ('Attendee', 'dual', '22F251AF-4DB8-4A04-B128-E9AC71F93758', 'Address', (25, 26), ('from', 268435736), 'Attendee Object'),
    ('ISpecialJob', 'dual', 'E922EEDD-B69C-442A-8EE1-2778C2A72F30', 'IDispatch', (7, 11), ('from', 1), 'Special Object'),
    ('User2', 'dual', 'CDE3CB7A-DA9A-44D8-BEA5-DAF71C82B7F0', 'User', (15, 15), ('from', 268435717), 'Kerno User 2'),
    ('Archive2', 'dual, hidden', '2239B390-8C8B-4B28-A896-371DA1C8F909', 'Archive', None, ('none',), 'Archive Object'),
    ('LocalUser', 'dual', 'F579EF69-790F-4CE7-84FD-ED4FC9249051', 'IDispatch', (7, 10), ('slot', 1610743808, 7), 'LocalUser Object'),
    ('MailItemEx', 'dual', '1FFB1AA6-2BF2-4977-A00B-F7DE225D9F6D', 'MailItem', None, ('none',), 'E-Mail Object'),
    ('TaskItem', 'dual', 'F0297491-CA20-41FC-B396-297700243263', 'MailItem', (42, 70), ('from', 268439552), 'Task Object'),
    ('Field2', 'dual', '4B7B4E44-A487-4B39-832C-0D3EC98CB8FA', 'Field', (12, 12), ('from', 268435716), 'Field2 Object'),
    ('IAudioItem', 'dual, extensible', '24F16BB7-EAEB-4CD3-8874-B816131B7259', 'IMessageItem2', (24, 35), ('slot', 1610809344, 24), 'IAudioItem Interface'),
    ('ITVProgramItem', 'dual, extensible', 'EBD06E37-D1A6-4589-A844-4DF6A6D8AB5A', 'IMessageItem2', (24, 40), ('slot', 1610809344, 24), 'ITVProgramItem Interface'),
    ('ISMIMESendCallback', 'custom', '7886BE89-87EC-494F-BD38-E361C3FE598D', 'IUnknown', (3, 7), ('slot', 1610678272, 3), None),
    ('IEXTSendCallback', 'custom', '1211FE15-519F-4123-A436-00BE1824769C', 'IUnknown', (3, 4), ('slot', 1610678272, 3), None),
]

# Coclasses: name, CLSID, default interface, help string, control flag.
COCLASSES = [
    ('UserFields', '6BC80E09-D588-4D69-8891-EF719F8CD7E7', 'IUserFields', 'Norix User Fields', False),
    ('FieldDefinitions', '9B618FF0-E9B7-4BE9-80E7-E8E1C047318A', 'IFieldDefinitions', 'Norix FieldDefintions', False),
    ('FieldDefinition', '5FE92F27-A672-43D5-B3E3-3DD45BBD8FE4', 'IFieldDefinition', 'Norix FieldDefinition', False),
    ('SpecialJob', '03FF83AA-AE4A-4ABB-8543-CFECD2702520', 'ISpecialJob', 'Norix Secial Job', True),
    ('MessageItems2', '9AD932E1-E03B-47CA-B70D-76893C14B872', 'IMessageItems2', 'Norix MessageItems2', False),
    ('MessageItem2', 'B09C1089-980F-4816-A7ED-A73216E1D09E', 'IMessageItem2', 'Norix MessageItem2', False),
    ('AudioItem', '9C03B816-1B94-4C60-8CCF-A21D20DF5803', 'IAudioItem', 'Norix AudioItem', False),
    ('TVProgramItem', '870D75C3-EE36-4A7C-85CF-859B29B0D672', 'ITVProgramItem', 'Norix TVProgramItem', False),
    ('FilterEntries', '910DD9B5-D32A-4977-ACC4-9444DCB8961C', 'IFilterEntries', 'Norix FilterEntries', False),
    ('FilterEntry', '09299FD6-7047-4F5D-B38A-BE8597B9B59E', 'IFilterEntry', 'Norix FilterEntry', False),
    ('SiteInformation', '65EAAF8E-0233-4A27-8E29-DA4D97445EAD', 'ISiteInformation', 'Norix SiteInformation', False),
    ('CryptObject', 'A867BFBB-A6CF-4FD9-AF50-BBF407C71023', 'ICryptObject', 'Norix Cryptographic Helper Object', False),
    ('EntryDisplayCollection', '74ED5A05-188B-4A04-8A65-16D337C95208', 'IEntryDisplayCollection', 'EntryDisplayCollection', False),
    ('EntryDisplay', '7B9C8715-64F9-44B1-98BE-0B725467BA01', 'IEntryDisplay', 'EntryDisplay', False),
    ('KernoAPI', '524D5913-F081-44DE-91DA-4C6F86BE5506', 'IApplication', 'Norix Object Api Session Object', True),
]

# Enumerations in library order with their values.
ENUMS = {
    'KnItemTypes': [('KnUnknownItem', 0), ('KnAddressItem', 1), ('KnEMailItem', 2), ('KnFaxItem', 3), ('KnSMSItem', 4), ('KnVoiceItem', 5), ('KnZMailItem', 6), ('KnCalendarItem', 7), ('KnLinkItem', 8), ('KnVideoItem', 9), ('KnAudioItem', 10), ('KnTVProgramItem', 11), ('KnTaskItem', 12)],
    'KnPreferredMessageTypes': [('KnMessageFax', 0), ('KnMessageAltFax', 1), ('KnMessageEMail', 2), ('KnMessageVoice', 3), ('KnMessageSMS', 4), ('KnMessageAltEMail', 5)],
    'KnAddressTypes': [('KnAddressEMail', 0), ('KnAddressFax', 1), ('KnAddressVoice', 2), ('KnAddressSMS', 3)],
    'KnMessagePriority': [('KnMsgPriorityNormal', 0), ('KnMsgPriorityLow', 1), ('KnMsgPriorityImportant', 2)],
    'KnArchiveTypes': [('KnArchiveRoot', 0), ('KnArchiveUserRoot', 1), ('KnArchiveCommon', 2), ('KnArchiveFaxBox', 3), ('KnArchiveAddress', 4), ('KnArchiveTextModules', 5), ('KnArchiveWeb', 6), ('KnArchiveGroups', 7), ('KnArchiveForms', 8), ('KnArchiveNews', 9), ('KnArchiveTemplate', 10), ('KnArchiveFormsInclude', 11), ('KnArchiveTVIndex', 12), ('KnArchiveStyles', 13), ('KnArchiveAutomationState', 14), ('KnArchiveErrorLog', 15), ('KnArchiveMedia', 16), ('KnArchiveCommonSpam', 17), ('KnArchiveGeneralDelivery', 18), ('KnArchiveCertificates', 19), ('KnArchiveAudio', 20), ('KnArchivePersonal', 100), ('KnArchivePersonalIn', 101), ('KnArchivePersonalOut', 102), ('KnArchivePersonalTextModules', 103), ('KnArchivePersonalContacts', 104), ('KnArchivePersonalDrafts', 105), ('KnArchivePersonalAddress', 106), ('KnArchivePersonalCalendar', 107), ('KnArchivePersonalReminder', 108), ('KnArchivePersonalToDo', 109), ('KnArchivePersonalLinks', 110), ('KnArchivePersonalTemplate', 111), ('KnArchivePersonalTrash', 112), ('KnArchivePersonalPortal', 113), ('KnArchivePersonalTV', 114), ('KnArchivePersonalAccessLog', 115), ('KnArchivePersonalSpam', 116), ('KnArchiveJobs', 1000)],
    'KnRoutingDocTypes': [('KnRoutingFax', 0), ('KnRoutingEMail', 2), ('KnRoutingZMail', 3), ('KnRoutingVoice', 4), ('KnRoutingSMS', 7), ('KnRoutingAppointment', 9), ('KnRoutingECT', 10)],
    'KnItemComparisions': [('KnItemIsEqual', 0), ('KnItemIsNotEqual', 1), ('KnItemIsLess', 2), ('KnItemIsGreater', 3)],
    'KnFilterOperators': [('KnFilterOr', 0), ('KnFilterAnd', 1)],
    'KnArchiveRights': [('KnArchiveRightsRead', 1), ('KnArchiveRightsWrite', 2), ('KnArchiveRightsCreate', 8), ('KnArchiveRightsDelete', 16), ('KnArchiveRightsSetOwner', 32), ('KnArchiveRightsScan', 64), ('KnArchiveRightsModify', 128)],
    'KnArchiveDisplayTypes': [('KnDisplayAsDefault', 0), ('KnDisplayAsInBox', 1), ('KnDisplayAsOutBox', 2), ('KnDisplayAsJobs', 3), ('KnDisplayAsAddress', 4), ('KnDisplayAsUserDefined', 5), ('KnDisplayAsCalendar', 6), ('KnDisplayAsLink', 7), ('KnDisplayAsNews', 8), ('KnDisplayAsHTMLLayout', 9), ('KnDisplayAsTask', 10), ('KnDisplayAsMedia', 11)],
    'KnFieldType': [('KnFieldText', 0), ('KnFieldNumber', 1), ('KnFieldDateTime', 2), ('KnFieldTime', 3), ('KnFieldDate', 4), ('KnFieldBoolean', 5)],
    'KnMessageSelectionTypes': [('KnMsgSelAuto', 0), ('KnMsgSelEMail', 1), ('KnMsgSelFax', 2), ('KnMsgSelZMail', 3), ('KnMsgSelSMS', 4), ('KnMsgSelDirect', 101), ('KnMsgSelPrinter', 102), ('KnMsgSelReminder', 103), ('KnMsgSelDirectDocument', 104)],
    'KnProductType': [('KnProductUnknown', 0), (None, 1), (None, 2), (None, 3), (None, 4), (None, 5), (None, 6), (None, 7), (None, 8), (None, 9), (None, 10), (None, 11)],
    'KnSysProps': [('KnGeneralDeliveryUrl', 1), ('KnGeneralDeliveryPath', 2)],
    'KnCryptObjectType': [('KnCryptSMIME', 0)],
    'KnTextTypes': [('KnTextPlain', 1), ('KnTextHTML', 2), ('KnTextRTF', 3)],
    'KnMessageValidation': [('KnMsgValidationNormal', 0), ('KnMsgValidationGood', 1), ('KnMsgValidationBad', 2)],
    'KnMessageBroadcast': [('KnMsgBroadcastNone', 0), ('KnMsgBroadcastOnStatus', 1), ('KnMsgBroadcastOnTry', 2), ('KnMsgBroadcastOnError', 3), ('KnMsgBroadcastOnErrorStatus', 4)],
    'KnFaxPageLength': [('KnFaxPageLengthDynamic', 0), ('KnFaxPageLengthStatic', 1), ('KnFaxPageLengthReal', 2)],
    'KnSensitivity': [('KnSensitivityNone', 0), ('KnSensitivityPersonal', 1), ('KnSensitivityPrivate', 2), ('KnSensitivityCompany', 3)],
    'KnMailFlags': [('KnMailFlagDfml', 1048576)],
    'KnLoginOptions': [('KnLoginForceAsyncDuplicate', 1)],
    'KnRecurrenceType': [('KnRecursNever', 0), ('KnRecursDaily', 1), ('KnRecursWeekly', 2), ('KnRecursMonthly', 3), ('KnRecursYearly', 4), ('KnRecursMinutely', 5)],
    'KnRecurrenceSubType': [('KnRecursVariable', 0), ('KnRecursFixed', 1)],
    'KnRecurrenceEndFormat': [('KnRecursNoEndDate', 0), ('KnRecursReptitiously', 1), ('KnRecursEndDate', 2)],
    'KnShowAsType': [('KnShowAsBusy', 0), ('KnShowAsFree', 1), ('KnShowAsTentative', 2), ('KnShowAsOutOfOffice', 3)],
    'KnCalAnswerState': [('KnCalAccepted', 0), ('KnCalDeclined', 1), ('KnCalTentative', 2), ('KnCalTentativeReply', 3), ('KnCalDeclinedReply', 4), ('KnCalAcceptedReply', 5)],
    'KnCalNotificationType': [('KnCalNoNotification', 0), ('KnCalNotificationAccepted', 1), ('KnCalNotificationDeclined', 2), ('KnCalNotificationTentative', 3), ('KnCalNotificationOriginal', 4), ('KnCalNotificationUpdate', 5), ('KnCalNotificationCancelled', 6), ('KnCalNotificationInvitation', 7)],
    'KnSendFlags': [('KnSendWithoutAttachments', 1), ('KnSendWithHighPriority', 2), ('KnStoreBcc', 4)],
    'KnUserTrustees': [('KnTrusteeAccessAllJobs', 4), ('KnTrusteeDisablePGP', 16384)],
    'KnStatus': [('KnStatusFree', 1), ('KnStatusReceived', 8), ('KnStatusPrinted', 16), ('KnStatusInhibited', 32), ('KnStatusViewed', 256), ('KnStatusDeleted', 1024), ('KnStatusUserInhibited', 2048)],
    'KnAttendeeNotifyType': [('KnAttendeeNotifyEMail', 1), ('KnAttendeeNotifySMS', 2), ('KnAttendeeNotifyVoice', 3), ('KnAttendeeNotifyFax', 4), ('KnAttendeeNotifyOnSave', 16), ('KnAttendeeNotifyOnReminder', 32), ('KnAttendanceRequired', 256), ('KnAttendanceOptional', 512), ('KnAttendanceResource', 1024), ('KnAttendeeStatusAccepted', 4096), ('KnAttendeeStatusDeclined', 8192), ('KnAttendeeStatusTentative', 16384), ('KnAttendeeStatusInvited', 32768)],
    'KnItemFilterBits': [('KnFilterNone', 0), ('KnFilterError', 1), ('KnFilterCorrect', 2), ('KnFilterConclusion', 4), ('KnFilterAll', 3), ('KnFilterDeleted', 8), ('KnFilterGetAll', 16), ('KnFilterViewed', 32), ('KnFilterUnViewed', 64), ('KnFilterReadOnly', 128), ('KnFilterNotReadOnly', 256), ('KnFilterNoFax', 512), ('KnFilterNoVoice', 1024), ('KnFilterNoEMail', 2048), ('KnFilterNoZMail', 4096), ('KnFilterNoAddress', 8192), ('KnFilterNoSms', 16384), ('KnFilterNoLinks', 32768), ('KnFilterWithAttachments', 65536), ('KnFilterWithoutAttachments', 131072), ('KnFilterNoHighPriority', 262144), ('KnFilterNoNormalPriority', 524288), ('KnFilterNoLowPriority', 1048576), ('KnFilterAllPriority', 1835008), ('KnFilterNoDocuments', 134217728), ('KnFilterDefault', 197119), ('KnFilterOnlyAddresses', 221183), ('KnFilterOnlyEMail', 227327), ('KnFilterOnlyFax', 228863)],
    'KnExtendedMessageOptions': [('KnDraftFromForward', 1), ('KnDraftFromReply', 2)],
}

# The order of the type descriptions (index in the library).
ORDER = ['IApplication', 'Account', 'User', 'AddressItem', 'Attachments', 'Attachment', 'KnItemTypes', 'MessageItem', 'KnPreferredMessageTypes', 'Address', 'KnAddressTypes', 'KnMessagePriority', 'Kctl', 'KnArchiveTypes', 'Archive', 'AddressBook', 'AddressCategories', 'AddressCategory', 'Archives', 'MessageItems', 'RoutingEntries', 'RoutingEntry', 'KnRoutingDocTypes', 'IFilterEntries', 'IFilterEntry', 'KnItemComparisions', 'KnFilterOperators', 'KnArchiveRights', 'IMessageItems2', 'IMessageItem2', 'IEntryDisplayCollection', 'IEntryDisplay', 'KnArchiveDisplayTypes', 'IFieldDefinitions', 'IFieldDefinition', 'KnFieldType', 'ResourceContainer', 'Coverpages', 'Coverpage', 'BroadcastLists', 'BroadcastList', 'FaxForms', 'FaxForm', 'Graphics', 'Addresses', 'KnMessageSelectionTypes', 'KnProductType', 'ISiteInformation', 'ITextBuffer', 'KnSysProps', 'KnCryptObjectType', 'ICryptObject', 'MailItem', 'FormattedText', 'KnTextTypes', 'IXTextStream', 'IStream', 'ISequentialStream', 'LARGE_INTEGER', 'ULARGE_INTEGER', 'STATSTG', '_FILETIME', 'MessageOptions', 'KnMessageValidation', 'KnMessageBroadcast', 'KnFaxPageLength', 'KnSensitivity', 'KnMailFlags', 'KnLoginOptions', 'FaxItem', 'CalendarItem', 'RecurrencePattern', 'KnRecurrenceType', 'KnRecurrenceSubType', 'KnRecurrenceEndFormat', 'KnShowAsType', 'KnCalAnswerState', 'KnCalNotificationType', 'VoiceItem', 'LinkItem', 'Fields', 'Field', 'IUserFields', 'AttachmentFilter', 'Attendee', 'ISpecialJob', 'KnSendFlags', 'KnUserTrustees', 'KnStatus', 'KnAttendeeNotifyType', 'KnItemFilterBits', 'KnExtendedMessageOptions', 'User2', 'Archive2', 'LocalUser', 'MailItemEx', 'TaskItem', 'UserFields', 'FieldDefinitions', 'FieldDefinition', 'Field2', 'SpecialJob', 'MessageItems2', 'MessageItem2', 'IAudioItem', 'AudioItem', 'ITVProgramItem', 'TVProgramItem', 'FilterEntries', 'FilterEntry', 'SiteInformation', 'CryptObject', 'EntryDisplayCollection', 'EntryDisplay', 'ISMIMESendCallback', 'IEXTSendCallback', 'KernoAPI']

LIBRARY = {
    "name": "KnApi32",
    "guid": "065025EE-34E0-4172-B215-90E5BB3B1178",
    "version": "1.0",
    "lcid": 0x409,
    "syskind": "win32",
    "help": "Norix Object API 1.0 Type Library",
}

RECORDS = ["LARGE_INTEGER", "ULARGE_INTEGER", "STATSTG", "_FILETIME"]

# The collection interfaces start with Item, _NewEnum and Count, then Parent and Account.
COLLECTIONS = ["Attachments", "AddressBook", "AddressCategories", "Archives", "MessageItems", "RoutingEntries",
               "IFilterEntries", "IMessageItems2", "IEntryDisplayCollection", "IFieldDefinitions", "Coverpages",
               "BroadcastLists", "FaxForms", "Addresses", "Fields", "IUserFields"]

# Interfaces that do not begin with Parent and Account.
NO_PARENT = ["ITextBuffer", "ISpecialJob"]
NO_ACCOUNT = ["IApplication", "ITextBuffer", "ISpecialJob"]

# The only members with optional parameters, and those parameters.
OPTIONAL = {
    ("IApplication", "Logon"): ["server", "User", "password", "profile", "Kctl", "cmd"],
    ("IApplication", "GetAccount"): ["server", "User", "password"],
    ("Account", "GetTextBuffer"): ["v"],
    ("AddressItem", "Save"): ["vTarget", "vType"],
    ("MessageItem", "Save"): ["vTarget", "vType"],
    ("IMessageItem2", "Save"): ["vTarget", "vType"],
    ("MailItem", "Save"): ["vTarget", "vType"],
    ("MailItem", "Send"): ["Type", "Flags"],
    ("Attachments", "Add"): ["bstrDescription"],
    ("Attachment", "CopyOut"): ["szFileName"],
    ("Address", "AddToContacts"): ["vArchive"],
    ("Archive", "NextItem"): ["vCriterion"],
    ("Archive", "PreviousItem"): ["vCriterion"],
    ("Archive", "EnableReplication"): ["fDisableInherit"],
    ("Archive", "Delete"): ["fForce"],
    ("Archives", "Sort"): ["fUp"],
    ("RoutingEntries", "Add"): ["bstrName"],
    ("IMessageItem2", "Move"): ["fMove"],
    ("Addresses", "Add"): ["vDisplay", "vType"],
    ("Addresses", "Insert"): ["vDisplay", "vType"],
    ("ITextBuffer", "Printf"): ["v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10"],
    ("FormattedText", "SuggestCharset"): ["bstrCharset"],
    ("MessageOptions", "SetCoverpage"): ["vCoverPage", "vExt"],
    ("CalendarItem", "ExecCommand"): ["v1", "v2"],
}

# Members marked hidden (and restricted) in the library.
HIDDEN_MEMBERS = {
    ("Attachment", "Flags"): {"restricted", "hidden"},
    ("Attachment", "Commit"): {"restricted", "hidden"},
    ("FormattedText", "_MapResourceImageEx"): {"hidden"},
    ("FormattedText", "HTMLStream"): {"hidden"},
    ("FormattedText", "TextStream"): {"hidden"},
}

# Member numbers that the library fixes one by one.
MEMBER_IDS = {
    ("IAudioItem", "Volume"): 0x60030008,
    ("IAudioItem", "Genre"): 0x60030009,
    ("IAudioItem", "Duration"): 0x6003000B,
    ("Coverpages", "Location"): 0x80000,
    ("FaxForms", "Location"): 0x80000,
    ("Graphics", "Location"): 0x80000,
    ("BroadcastLists", "Location"): 0x10000100,
    ("IApplication", "VIntern"): 0x10000100,
    ("IApplication", "Logon"): 0x10000103,
    ("IApplication", "GetAccount"): 0x10000106,
}

COUNTS = {"interfaces": 64, "dual": 58, "custom": 6, "coclasses": 15, "enums": 34, "records": 4, "types": 117}
