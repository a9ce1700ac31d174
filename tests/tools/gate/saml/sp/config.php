<?php
// The service as a SAML service provider behind nginx and the gate: Debian's
// SimpleSAMLphp, addresses and folders from the test's environment.
$config = [
    'baseurlpath' => 'http://svc.example/simplesaml/',
    'certdir' => getenv('SAML_CERT_DIR') . '/',
    'tempdir' => getenv('SAML_TEMP_DIR') . '/sp',
    'loggingdir' => getenv('SAML_TEMP_DIR') . '/',
    'metadatadir' => __DIR__ . '/metadata/',
    'secretsalt' => getenv('SAML_SALT'),
    'auth.adminpassword' => getenv('SAML_SALT'),
    'technicalcontact_name' => 'Test',
    'technicalcontact_email' => 'test@svc.example',
    'timezone' => 'UTC',
    'logging.level' => SimpleSAML\Logger::WARNING,
    'logging.handler' => 'stderr',
    'module.enable' => ['core' => true, 'saml' => true],
    'store.type' => 'phpsession',
    'session.phpsession.cookiename' => 'SVCSESSION',
    'session.cookie.secure' => false,
    'session.cookie.samesite' => null,
    'trusted.url.domains' => ['svc.example'],
];
