// Resource ids of Quillet's dialogs, controls and strings.
#pragma once
