LDmicro0.1
MICRO=Atmel AVR ATmega328 28-PDIP
CYCLE=5000 us

IO LIST
    Xin at 2
    Yout at 19
    Alevel at 23
    Pduty at 17
END

PROGRAM
RUNG
    CONTACTS Xin 0
    OSR
    CTU Cparts 5
    COIL Yout 0 0 0
END
RUNG
    CONTACTS Xin 1
    CTD Cparts 2
END
RUNG
    CONTACTS Rclear 0
    RES Cparts
END
RUNG
    CONTACTS Xin 0
    RTO Trun 2000000
    OSF
    COIL Rdone 0 1 0
END
RUNG
    EQU Cparts 3
    NEQ Vsum 40000
    GRT Vsum Vlimit
    GEQ Vsum 1
    LES Vsum 10
    LEQ Vsum Vlimit
    MOVE Vlimit 7
END
RUNG
    ADD Vsum Vsum Cparts
    SUB Vdiff Vsum 1
    MUL Vprod Vdiff 2
    DIV Vquot Vprod Vlimit
END
RUNG
    READ_ADC Alevel
    SET_PWM Pduty 1000
END
RUNG
    OPEN
    RES Trun
    UART_SEND Vsum
END
