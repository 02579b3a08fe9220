/* Interface of a laser-source driver package: a shared library named "RO60_<name>.so" whose
 * routines are looked up by these names (C linkage). Every routine is optional; the program calls
 * only those a package exports. Texts are zero-terminated 8-bit texts written into the caller's
 * buffer, never more than `size` bytes including the terminator. */
#ifndef RO60_PACKAGE_H
#define RO60_PACKAGE_H

#ifdef __cplusplus
extern "C" {
#endif

#define RO60_MODEL_BUFFER_SIZE 256   /* GetLaserModel: up to 255 characters and the terminator */
#define RO60_REPORT_BUFFER_SIZE 8192 /* LaserReport */

#if defined(__GNUC__)
#define RO60_EXPORT __attribute__((visibility("default")))
#else
#define RO60_EXPORT
#endif

/* The package shows its own panel; serviceMode is non-zero in the settings dialog's service mode. */
typedef void (*RO60_ShowPanel_t)(int serviceMode);
typedef void (*RO60_GetLaserModel_t)(char* buffer, int size);
typedef void (*RO60_OpenLaser_t)(void);
typedef void (*RO60_CloseLaser_t)(void);
typedef void (*RO60_StartUpLaser_t)(void);
typedef void (*RO60_ShutDownLaser_t)(void);
typedef int (*RO60_LaserState_t)(void);
typedef void (*RO60_SetLaserFrequency_t)(int hertz);
typedef int (*RO60_GetLaserFrequency_t)(void);
typedef void (*RO60_SetLaserCurrent_t)(double ampere);
typedef double (*RO60_GetLaserCurrent_t)(void);
typedef void (*RO60_SetLaserPower_t)(double percent);
typedef double (*RO60_GetLaserPower_t)(void);
typedef void (*RO60_LaserEmissionOn_t)(void);
typedef void (*RO60_LaserEmissionOff_t)(void);
typedef int (*RO60_LaserIsEmitting_t)(void);
typedef void (*RO60_LaserReport_t)(char* buffer, int size);
typedef int (*RO60_GetMaxPulseRate_t)(void);

#ifdef __cplusplus
}
#endif

#endif
