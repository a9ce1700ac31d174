<?php
// The company's identity provider for the sign-in test: Debian's
// SimpleSAMLphp, one user, addresses and folders from the test's environment.
$config = [
    'baseurlpath' => 'http://idp.example/simplesaml/',
    'certdir' => getenv('SAML_CERT_DIR') . '/',
    'tempdir' => getenv('SAML_TEMP_DIR') . '/idp',
    'loggingdir' => getenv('SAML_TEMP_DIR') . '/',
    'metadatadir' => __DIR__ . '/metadata/',
    'secretsalt' => getenv('SAML_SALT'),
    'auth.adminpassword' => getenv('SAML_SALT'),
    'technicalcontact_name' => 'Test',
    'technicalcontact_email' => 'test@idp.example',
    'timezone' => 'UTC',
    'logging.level' => SimpleSAML\Logger::WARNING,
    'logging.handler' => 'stderr',
    'enable.saml20-idp' => true,
    'module.enable' => ['exampleauth' => true, 'core' => true, 'saml' => true],
    'store.type' => 'phpsession',
    'session.phpsession.cookiename' => 'IDPSESSION',
    'session.cookie.name' => 'IdpSessionID',
    'session.authtoken.cookiename' => 'IdpAuthToken',
    'session.cookie.secure' => false,
    'session.cookie.samesite' => null,
    'trusted.url.domains' => ['idp.example', 'svc.example'],
];
