"""Levels, tolerances and re-arm times shared by the sweeps and their report."""

NOISE_DBFS = -30.0  # RMS of the noise in the SNR and frequency-error sweeps
SNR_CHECK_FLOOR_DB = -7.0  # below it the measured SNR is too uncertain to check
SNR_CHECK_LIMIT_DB = 0.3  # largest accepted gap between the stated and the measured SNR
TOLERANCE_SNR_DB = 20.0  # the frequency-error sweep's SNR, in band-limited noise
TOLERANCES = (0.01, 0.02, 0.03)
HISS_DBFS = -45.0  # in-band hiss under the audio without pages
NO_PAGE_SNR_DB = 20.0  # that audio's in-band RMS over the hiss
NO_PAGE_REARM_SECONDS = 5.0  # so that each false page counts, however soon after another
FADING_ENVELOPE_SEED = 300  # + the fading's place in the sweep: the PRNG of its pages' envelopes
FADING_NOISE_SEED = 400  # + the fading's place: its recording's noise
